#include "fgw/cmd/backlog_print.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <vector>

#include "base/format.h"
#include "base/json/json.h"
#include "base/path.h"
#include "base/utf8.h"
#include "fgw/cmd/local_time.h"

namespace spoolpeek {
namespace {

// A name from a shared directory may hold any byte: it is shown as itself only when every
// rune is valid and printable, so that it can neither garble the terminal nor pass for another.
std::string displayText(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const base::DecodedRune r = base::DecodeRune(std::string_view(text).substr(i));
    if (!r.valid || !base::IsPrintableRune(r.rune)) return base::Quote(text);
    i += r.size;
  }
  return text;
}

size_t runeCount(const std::string& text) {
  return static_cast<size_t>(
      std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string joinNotes(const std::vector<std::string>& notes) {
  std::string joined;
  for (const std::string& note : notes) {
    if (!joined.empty()) joined += "; ";
    joined += displayText(note);
  }
  return joined;
}

std::vector<std::string> tableCells(const BacklogRow& row, bool with_position) {
  const std::string none = "-";
  auto number = [](int64_t n) { return std::to_string(n); };
  std::vector<std::string> cells = {displayText(row.name)};
  if (row.queue) {
    const char* current = !row.current ? "?" : *row.current ? "yes" : "no";
    cells.insert(cells.end(),
                 {displayText(row.producer), displayText(row.method), FormatRFC3339LocalAsSet(row.created_time),
                  FormatRFC3339LocalAsSet(row.outdate_time), number(row.records), number(row.bytes), current});
  } else {
    cells.insert(cells.end(), 7, none);
  }
  if (with_position) {
    cells.push_back(row.unread_records ? number(*row.unread_records) : none);
    cells.push_back(row.unread_bytes ? number(*row.unread_bytes) : none);
  }
  cells.push_back(joinNotes(row.notes));
  return cells;
}

}  // namespace

std::string formatBacklogTable(const Backlog& backlog, bool with_position) {
  ::tzset();  // once for all the times of the table
  std::vector<std::vector<std::string>> lines;
  lines.reserve(backlog.rows.size() + 1);
  lines.push_back({"FILE", "PRODUCER", "METHOD", "CREATED", "OUTDATE", "RECORDS", "BYTES", "CURRENT"});
  if (with_position) lines.back().insert(lines.back().end(), {"UNREAD", "UNREAD_BYTES"});
  lines.back().push_back("NOTES");
  for (const BacklogRow& row : backlog.rows) lines.push_back(tableCells(row, with_position));

  std::vector<size_t> widths(lines.front().size(), 0);
  for (const auto& cells : lines) {
    for (size_t i = 0; i < cells.size(); ++i) widths[i] = std::max(widths[i], runeCount(cells[i]));
  }
  std::string out;
  for (const auto& cells : lines) {
    std::string line;
    for (size_t i = 0; i < cells.size(); ++i) {
      line += cells[i];
      if (i + 1 < cells.size()) line.append(widths[i] - runeCount(cells[i]) + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();  // an empty last column
    out += line;
    out += '\n';
  }
  return out;
}

std::string formatBacklogJson(const Backlog& backlog, const std::string& dir, bool with_position) {
  std::string out;
  for (const BacklogRow& row : backlog.rows) {
    base::JsonWriter json(out);
    json.BeginObject();
    if (row.queue) {
      json.Key("bytes");
      json.Int(row.bytes);
      json.Key("created_time");
      json.Int(row.created_time);
      if (row.current) {
        json.Key("current");
        json.Bool(*row.current);
      }
    }
    json.Key("file");
    json.String(base::JoinPath(dir, row.name));
    if (row.queue) {
      json.Key("method");
      json.String(row.method);
    }
    json.Key("notes");
    json.BeginArray();
    for (const std::string& note : row.notes) json.String(note);
    json.EndArray();
    if (row.queue) {
      json.Key("outdate_time");
      json.Int(row.outdate_time);
      json.Key("producer");
      json.String(row.producer);
    }
    json.Key("queue");
    json.Bool(row.queue);
    if (row.queue) {
      json.Key("records");
      json.Int(row.records);
      if (with_position) {
        json.Key("unread_bytes");
        json.Int(row.unread_bytes.value_or(0));
        json.Key("unread_records");
        json.Int(row.unread_records.value_or(0));
      }
    }
    json.EndObject();
    out += '\n';
  }
  return out;
}

}  // namespace spoolpeek
