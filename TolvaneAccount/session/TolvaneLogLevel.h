#pragma once

namespace tolvane {

// The account library's log levels, in rising order of severity.
enum class TolvaneLogLevel { debug, info, warning, error };

} // namespace tolvane
