#pragma once

#include <QString>
#include <QStringList>

#include <memory>

namespace vostrand {

// Scrubs secrets, addresses and user paths out of a log message before it is stored anywhere.
//
// Paths: a path under one of the fixed top-level folders goes up to the first blank, quote or colon that ends it (a
// colon inside a name, as in a gvfs mount or "Meeting:%20Bob", stays in it), and a closing bracket that ends it is left
// to the message ("(log: <redacted-path>)"; one a name opened, "Report(2).pdf", stays in it); a quoted one goes up to
// its closing quote, blanks and colons included. Beyond the fixed folders the user's own names count: their home folder
// wherever it appears (it may lie outside every fixed folder, as /data/users/ann does) with the path after it, and
// their login name where it stands as a path component, after "~" or as a share name, with the path after it; never
// inside a word. Everything under the user's runtime folder (/run/user/<uid>: gvfs mounts of network shares, the
// document portal) is theirs too.
//
// The cost is linear in the message and bounded: messages are scanned up to maxScannedLength characters (the rest is
// dropped behind a marker), every expression is anchored so that no start position re-reads a run of text, and each
// ICU match carries a time limit as a backstop. A message that cannot be scrubbed completely is replaced as a whole,
// never stored half-scrubbed.
//
// Threads: redact() may be called from any thread; the compiled expressions are built once and shared.
class DiagnosticRedaction final {
public:
    // The names that make a path personal besides the fixed top-level folders.
    struct User {
        QStringList homeFolders;
        QString loginName;
    };

    // Applies every rule, in order, each to the whole output of the one before, for the process's own user (read
    // once, on the first call). Empty text is returned as is.
    static QString redact(const QString& text);

    // The process's user as it is now: $HOME (else the password database's home), the password database's home of
    // the login name, and that name.
    static User processUser();

    // Every rule compiled once for one user. redact() keeps one for processUser() for the life of the process; a
    // test builds its own for a user it makes up. redact() may be called from any thread at once.
    class Rules final {
    public:
        explicit Rules(const User& user);
        ~Rules();
        Rules(const Rules&) = delete;
        Rules& operator=(const Rules&) = delete;

        QString redact(const QString& text) const;

    private:
        struct Compiled;
        std::unique_ptr<const Compiled> m_compiled;
    };

    // Every keyword-and-value match of a secret becomes this text.
    static constexpr char16_t keyedSecretTemplate[] = u"<redacted-secret>";
    // Stands for a whole message whose scrubbing ran out of time or failed.
    static constexpr char16_t unscrubbableTemplate[] = u"<redacted: message could not be scrubbed>";
    // Longer messages are cut (at a blank near the end, so no half token survives) and end with truncationMarker
    // followed by the number of characters dropped.
    static constexpr qsizetype maxScannedLength = 64 * 1024;
    static constexpr char16_t truncationMarker[] = u" <truncated, characters dropped: ";

    DiagnosticRedaction() = delete;
};

} // namespace vostrand
