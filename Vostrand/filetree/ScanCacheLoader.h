#pragma once

#include "Vostrand/filetree/ScanCache.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace vostrand {

class ParallelLoop;

// Reads a tree file of the scan cache (the format is ScanCache's) fast enough to reopen ten million entries in well
// under a second: the file is mapped, not read; the sections that do not depend on each other (the names' checks,
// the checksum, the records' checks, grouping children under their parents, ordering them) run on the loop's
// threads. This is the front half of making the tree (read, check, group); the records then feed TreeLayout, which
// alone fills a tree, straight from where they lie, with no builder in between, and the tree takes the string table
// over in one copy, so a name that many records share is stored once.
//
// It gives exactly what ScanCache::decode gives for the same bytes, node for node, or the same error: the same
// checks in the same order, the same rule for records that do not attach (only below an earlier folder that
// attached), children in TreeLayout's order (largest first, equal sizes in record order).
//
// Threads: any thread may call it; the loop, when given, must be the caller's to run (one loop at a time).
class ScanCacheLoader {
public:
    struct Options {
        ParallelLoop* loop = nullptr; // none: everything on the caller
        std::size_t grain = std::size_t{1} << 15; // records (or strings) a thread takes at a time
    };

    static ScanCache::Decoded decode(std::span<const std::uint8_t> bytes, const std::string& rootPath,
                                     const Options& options, ScanCache::Header* header = nullptr);

    // The tree file at `path`, mapped for the time of the decode. Nothing when it cannot be opened or mapped, is not
    // a regular file or is larger than `limit` bytes.
    static std::optional<ScanCache::Decoded> loadFile(const std::string& path, const std::string& rootPath,
                                                      const Options& options, ScanCache::Header* header = nullptr,
                                                      std::size_t limit = ScanCache::kMaxFileBytes);

private:
    class Decoder;
};

} // namespace vostrand
