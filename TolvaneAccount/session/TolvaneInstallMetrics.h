#pragma once

#include "TolvaneAccount/session/TolvaneAccountDataStorage.h"

#include <QString>

#include <memory>
#include <optional>

namespace tolvane {

// A stable identifier for this installation and a once-per-install "first open reported" flag, kept in the secret
// store so they outlive the application's settings.
//
// When the secret store is unreachable or refuses a write, both go to a private file instead (0600, in a 0700
// folder, replaced by rename, links never followed); a value found in either place wins over a new one. Only this
// class has that fallback: these are not secrets, while the account storage never writes a file.
//
// Every call may block on the secret store (a locked keyring can prompt): call it from a worker thread, never from
// the GUI thread, the logging path or under another lock. Safe from any thread; one process-wide lock makes each
// read-then-write atomic. The install id is memoised for the process once known.
class TolvaneInstallMetrics {
public:
    struct Keys {
        static inline const QString installID = QStringLiteral("tolvane_install_id");
        static inline const QString firstOpenFired = QStringLiteral("tolvane_first_open_fired");
    };
    static constexpr qsizetype kMaxInstallIDBytes = 256;
    static inline const QString kFallbackFileName = QStringLiteral("install-metrics.json");

    // The secret store of the application slug, falling back to "$XDG_DATA_HOME/Vostrand".
    explicit TolvaneInstallMetrics(const QString& appSlug);
    // An empty fallback folder means no fallback.
    TolvaneInstallMetrics(std::shared_ptr<TolvaneAccountDataStorage> storage, QString fallbackFolder);

    QString installID();
    bool shouldFireFirstOpen();
    // True when the flag is stored (in the secret store or the fallback file) afterwards.
    bool markFirstOpenFired();

    // Stores `id` as the install id unless one exists already; the analytics layer seeds its device id this way.
    void seedInstallID(const QString& id);

    static void forgetMemoisedInstallIDForTesting();

private:
    struct FallbackRecord {
        std::optional<QString> installID;
        bool firstOpenFired = false;
    };
    std::optional<QString> storedInstallID(bool* readFailed = nullptr) const;
    FallbackRecord readFallback() const;
    bool writeFallback(const FallbackRecord& record) const;
    // Writes the id to the secret store, else to the fallback file.
    // Into the secret store when `intoStore` and it takes it, else into the fallback file.
    void persistInstallID(const QString& id, bool intoStore);

    std::shared_ptr<TolvaneAccountDataStorage> m_storage;
    QString m_fallbackFolder;
};

} // namespace tolvane
