#pragma once

#include <string>

namespace vostrand {

class AppSettings;
class DiagnosticLog;

// What "Reset & clear local data" removes beside the account: every file of the scan-cache folder, the log files
// and the log's ring, the recent scans, the last-scan location and the drive alerts' cooldowns. The other
// preferences stay. GUI thread (it writes the settings).
namespace LocalDataEraser {

void erase(AppSettings& settings, DiagnosticLog& log, const std::string& scanCacheFolder);

} // namespace LocalDataEraser

} // namespace vostrand
