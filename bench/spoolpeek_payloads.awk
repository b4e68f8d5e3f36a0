# Prints n JSON objects of exactly 1024 bytes, one per line: the payloads of the inspector's
# benchmark, shaped like the suite's events.
#   kind=scan    scan findings: nested objects, arrays, short numbers, escapes in a long note
#   kind=scores  scores and rates as full-precision doubles (17 significant digits), whose
#                shortest form must be worked out for each one
#   kind=paths   file findings: one long path (most of the record: directories, a space,
#                an "&" and a few non-ASCII letters) and several full-precision doubles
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

# A path of exactly len bytes: directories drawn from a list, a file name to end it.
function path_of(len,    dirs, ndirs, path, dir, tail) {
  ndirs = split("var|www|clients|client12|web34|wp-content|uploads|2023|05|caf\xc3\xa9|" \
                "r\xc3\xa9sum\xc3\xa9s|node_modules|.cache|lib|python3|site-packages|Tom&Jerry|" \
                "build-output|Program Files|\xd0\xb4\xd0\xb0\xd0\xbd\xd0\xbd\xd1\x8b\xd0\xb5", dirs, "|")
  tail = "/index.php"
  path = ""
  for (;;) {
    dir = "/" dirs[int(rand() * ndirs) + 1]
    if (length(path) + length(dir) + length(tail) > len) break
    path = path dir
  }
  while (length(path) + length(tail) < len) path = path "x"
  return path tail
}

function paths(i,    head, tail, k, names) {
  head = sprintf("{\"id\":%d,\"type\":\"file.finding\",\"host\":\"srv-%04d.example.net\",\"scores\":{", i, i)
  split("entropy malware packed similarity age ratio", names, " ")
  for (k = 1; k <= 6; k++) head = head sprintf("%s\"%s\":%.17g", k > 1 ? "," : "", names[k], rand() * 10 ^ (k - 3))
  head = head "},\"path\":\""
  tail = "\"}"
  return head path_of(size - length(head) - length(tail)) tail
}

BEGIN {
  size = 1024
  srand(12345)
  for (i = 1; i <= n; i++) print (kind == "scores" ? scores(i) : kind == "paths" ? paths(i) : scan(i))
}
