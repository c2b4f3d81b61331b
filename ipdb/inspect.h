// What a QQWry.dat holds, read as the reader reads it: its edition and every
// range with its two texts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "ipdb/progress.h"
#include "ipdb/record_reader.h"

namespace ostrand {

struct DatabaseInfo {
  bool ok = false;
  std::string error;         // when not ok: why this is no database, in English
  std::uint64_t size = 0;    // bytes
  std::int64_t records = 0;  // index records
  std::string edition;       // GBK: the location text of the last index record
  std::string date;          // YYYY-MM-DD when the edition text names a day, else empty
};
DatabaseInfo ReadDatabaseInfo(std::string_view file);
// The same over a copy of what the reader reaches of a file of fileSize
// bytes (CopyDatabase).
DatabaseInfo ReadDatabaseInfo(std::string_view file, std::uint64_t fileSize);

// The day an edition text such as "纯真网络 2024年01月17日IP数据" (GBK) names,
// as YYYY-MM-DD, or the empty text.
std::string EditionDate(std::string_view gbk);

struct StoredRange {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  // GBK; the area empty when it is the placeholder. Valid during the visit.
  const LocationTexts* texts = nullptr;
  // Ranges whose records redirect to the same texts (mode 1) share this
  // position, so a caller may reuse what it made of them; -1 otherwise.
  std::int64_t sharedAt = -1;
};

// Calls visit for every index record that lies in the file, in index order,
// with its texts as the reader reads them; stops when visit returns false.
// False, with the reason, when the header describes no readable index.
bool ForEachRange(std::string_view file, const std::function<bool(const StoredRange&)>& visit,
                  std::string& error, const ProgressFn& progress = {});
bool ForEachRange(std::string_view file, std::uint64_t fileSize,
                  const std::function<bool(const StoredRange&)>& visit, std::string& error,
                  const ProgressFn& progress = {});

}  // namespace ostrand
