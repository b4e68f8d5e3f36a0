/*
 * Builds the inspector's JSON lines. The header line is made through base::JsonWriter, and each
 * record line is written by hand so that a payload already in JSON form goes in compacted rather
 * than quoted. A record line is appended to the caller's buffer, and on any failure the buffer is
 * cut back to its old size, so a half line is never left for printing.
 */
#include "fgw/cmd/json_lines.h"

#include <charconv>
#include <new>

#include "base/format.h"
#include "base/json/json.h"
#include "fgw/cmd/key_stream.h"
#include "fgw/io.h"

namespace spoolpeek {

void appendDecimal(std::string& text, int64_t value) {
  char digits[24];
  // to_chars writes no terminator, and its ptr marks the end of the digits. 24 chars hold any
  // int64: the longest, the minimum with its sign, is 20.
  text.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

void appendJsonHeader(std::string& out, const fgw::FQueue& queue, const fgw::FQueueHeader& header,
                      const std::optional<UsedPosition>& position) {
  base::JsonWriter json(out);
  json.BeginObject();
  json.Key("created_time");
  json.Int(header.createdtime());
  json.Key("dest");
  json.String(queue.Dest());
  json.Key("file");
  json.String(queue.String());
  json.Key("max_count");
  json.Uint(header.maxcount());
  json.Key("method");
  json.String(queue.Method());
  json.Key("outdate_time");
  json.Int(header.outdatetime());
  // "position" falls between "outdate_time" and "producer", which keeps the keys in byte order.
  if (position) {
    json.Key("position");
    json.BeginObject();
    json.Key("file");
    json.String(position->path);
    json.Key("offset");
    json.Int(position->position.offset);
    json.Key("processed_events");
    json.Uint(position->position.processed_events);
    json.EndObject();
  }
  json.Key("producer");
  json.String(producerOf(queue.Name()));
  json.EndObject();
  out += '\n';
}

base::Error appendJsonRecord(std::string& out, const RecordLine& record, bool as_json, PayloadScratch& scratch) {
  const size_t kept = out.size();
  try {
    // Written by hand rather than through JsonWriter: the payload goes in as the encoded
    // value it already is.
    out += "{\"file\":";
    base::AppendJsonString(out, record.file);
    out += ",\"length\":";
    appendDecimal(out, record.length);
    out += ",\"offset\":";
    appendDecimal(out, record.offset);
    out += ",\"payload\":";
    // A false result, from compactJSON or from as_json being off, sends the payload on to be
    // quoted as a string below. An error cuts off what was already written of the line.
    std::expected<bool, base::Error> encoded = as_json ? compactJSON(record.payload, out, scratch) : false;
    if (!encoded) {
      out.resize(kept);
      return encoded.error();
    }
    if (!*encoded) base::AppendJsonString(out, record.payload);
    out += ",\"record\":";
    appendDecimal(out, record.number);
    out += "}\n";
  } catch (const std::bad_alloc&) {
    out.resize(kept);
    return base::Errorf("failed to encode a payload of %d bytes: %w", record.payload.size(), fgw::ErrOutOfMemory);
  }
  return {};
}

}  // namespace spoolpeek
