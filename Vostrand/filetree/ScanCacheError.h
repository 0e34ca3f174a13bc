#pragma once

namespace vostrand {

// Why a tree file was refused. The reader stops at the first failing check, in the order the cases are listed.
enum class ScanCacheError {
    invalidHeader,     // not a tree file: the first four bytes are not the magic
    versionMismatch,   // a tree file of another format version
    truncated,         // a field, count or record runs past the end, or the file holds no records
    crcMismatch,       // the stored checksum does not match the bytes
    stringTableInvalid // a name that cannot be a file name, or a record naming a string that does not exist
};

const char* toString(ScanCacheError error);

} // namespace vostrand
