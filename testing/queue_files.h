// Reading a gateway directory back as a consumer would, to check what the gateway left.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace testing_support {

// The payloads of every record of a queue file. A file that does not open, or whose records
// do not read to a clean end (a torn or damaged frame), fails the current test.
std::vector<std::string> ReadQueueRecords(const std::string& path);

// Every queue file (*.log) of a directory: its name and its records.
std::map<std::string, std::vector<std::string>> ReadQueueDirectory(const std::string& dir);

}  // namespace testing_support
