#pragma once

#include "Platform/KeyValueStore.h"

#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tolvane {

// The user's consent to anonymous error reports. An explicit choice, once made, decides; until then the region
// decides: on, except where the last region probe answered EU. Reports are recorded while isEnabled() holds but
// sent only while mayUpload() holds, which also waits for a region answer when the user has not chosen.
//
// Threads: every member may be called from any thread (the error-telemetry client reads isEnabled() on every
// logging thread). Reads go straight to the key-value store, one key at a time, and never log. Withdrawal listeners
// run on the thread that calls setEnabled(false), after the value is stored, with no lock of this object held.
class ErrorTelemetryConsent {
public:
    struct Keys {
        static inline const QString enabled = QStringLiteral("tolvane.error_telemetry_enabled");
        static inline const QString optOutShown = QStringLiteral("tolvane.error_telemetry_opt_out_shown");
        // Kept by the settings window beside the others; nothing here reads or writes it.
        static inline const QString euOptInShown = QStringLiteral("tolvane.error_telemetry_eu_optin_shown");
        static inline const QString resolvedIsEU = QStringLiteral("tolvane.error_telemetry_eu_region");
    };

    // The process-wide consent the error-telemetry client reads. It starts over an in-memory store; the
    // application hands it the settings file with useStore() at start-up.
    static ErrorTelemetryConsent& shared();

    explicit ErrorTelemetryConsent(std::shared_ptr<platform::KeyValueStore> store);
    ErrorTelemetryConsent(const ErrorTelemetryConsent&) = delete;
    ErrorTelemetryConsent& operator=(const ErrorTelemetryConsent&) = delete;

    void useStore(std::shared_ptr<platform::KeyValueStore> store);

    // The stored choice, else false for a cached EU answer and true otherwise.
    bool isEnabled() const;
    // Stores the choice; false also tells the withdrawal listeners (the client then forgets what it holds).
    void setEnabled(bool enabled);
    // The explicit choice; none until the user chooses.
    std::optional<bool> storedChoice() const;

    // True until markOptOutNoteShown() has run.
    bool shouldShowOptOutNote() const;
    void markOptOutNoteShown();

    // The answer of the last successful region probe; none before the first.
    std::optional<bool> cachedIsEU() const;
    void storeRegionAnswer(bool isEU);

    // Batches may leave the process: the stored choice when there is one, else a region answer outside the EU.
    // With neither, what is recorded waits for the answer.
    bool mayUpload() const;

    using Listener = std::function<void()>;
    // Returns an id for removeWithdrawalListener().
    int addWithdrawalListener(Listener listener);
    void removeWithdrawalListener(int id);

private:
    std::shared_ptr<platform::KeyValueStore> store() const;
    // Only a stored Boolean counts; any other type reads as absent.
    std::optional<bool> storedBool(const QString& key) const;

    mutable std::mutex m_lock; // guards the two members below; never held while the store or a listener runs
    std::shared_ptr<platform::KeyValueStore> m_store;
    std::vector<std::pair<int, Listener>> m_listeners;
    int m_nextListenerId = 1;
};

} // namespace tolvane
