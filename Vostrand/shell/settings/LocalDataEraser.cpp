#include "Vostrand/shell/settings/LocalDataEraser.h"

#include "Vostrand/settings/AppSettings.h"
#include "Vostrand/diagnostics/DiagnosticLog.h"

#include <filesystem>
#include <system_error>

namespace vostrand::LocalDataEraser {

namespace {

// Regular files only, without following links: a link planted in the folder must not take its target along.
void removeFilesIn(const std::string& folder)
{
    if (folder.empty())
        return;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code statusError;
        const auto status = it->symlink_status(statusError);
        if (!statusError && (std::filesystem::is_regular_file(status) || std::filesystem::is_symlink(status)))
            std::filesystem::remove(it->path(), statusError);
    }
}

} // namespace

void erase(AppSettings& settings, DiagnosticLog& log, const std::string& scanCacheFolder)
{
    removeFilesIn(scanCacheFolder);
    log.clear();
    settings.clearRecentScans();
    settings.setLastScanURL({});
    settings.setGaugelingLastAlertedAt({});
}

} // namespace vostrand::LocalDataEraser
