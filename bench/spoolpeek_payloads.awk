# Prints n JSON objects of exactly 1024 bytes, one per line: the payloads of the inspector's
# benchmark, shaped like the suite's events.
#   kind=scan    scan findings: nested objects, arrays, short numbers, escapes in a long note
#   kind=scores  scores and rates as full-precision doubles (17 significant digits), whose
#                shortest form must be worked out for each one
# Usage: awk -v n=1000 -v kind=scan -f spoolpeek_payloads.awk
function pad_to_size(head, tail, unit,    pad, note) {
  pad = size - length(head) - length(tail)
  # Whole units only, so that no escape is cut in two; plain letters make up the rest.
  note = ""
  while (length(note) + length(unit) <= pad) note = note unit
  while (length(note) < pad) note = note "x"
  return head note tail
}

function scan(i,    head) {
  head = sprintf("{\"id\":%d,\"type\":\"scan.finding\",\"severity\":%d,\"score\":%.3f," \
                 "\"host\":{\"name\":\"srv-%04d.example.net\",\"ip\":\"10.%d.%d.%d\",\"os\":\"debian-12\"}," \
                 "\"tags\":[\"malware\",\"quarantine\",\"path<%d>\",\"a&b\"],\"ok\":%s,\"parent\":null," \
                 "\"files\":[{\"path\":\"/var/www/site%d/index.php\",\"size\":%d,\"mtime\":%d}," \
                 "{\"path\":\"/tmp/.x%d\",\"size\":%d,\"mtime\":%d}],\"note\":\"",
                 i, i % 5, i / 7.0, i, i % 256, (i * 7) % 256, (i * 13) % 256, i,
                 (i % 2 ? "true" : "false"), i, i * 31, 1700000000 + i, i, i * 17, 1700000100 + i)
  return pad_to_size(head, "\"}", "line\\tof text \\\"quoted\\\" ")
}

function scores(i,    head, k) {
  head = sprintf("{\"id\":%d,\"type\":\"host.scores\",\"host\":\"srv-%04d.example.net\",\"rates\":{", i, i)
  for (k = 0; k < 8; k++) head = head sprintf("%s\"r%d\":%.17g", k ? "," : "", k, rand() * 1000)
  head = head "},\"scores\":["
  for (k = 0; k < 28; k++) head = head sprintf("%s%.17g", k ? "," : "", rand() * (k % 3 ? 1 : 1e-3))
  return pad_to_size(head "],\"note\":\"", "\"}", "z")
}

BEGIN {
  size = 1024
  srand(12345)
  for (i = 1; i <= n; i++) print (kind == "scores" ? scores(i) : scan(i))
}
