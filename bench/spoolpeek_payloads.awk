# Prints n JSON objects of exactly 1024 bytes, one per line: the payloads of the inspector's
# benchmark, shaped like the suite's scan events (nested objects, arrays, numbers, escapes).
# Usage: awk -v n=1000 -f spoolpeek_payloads.awk
BEGIN {
  size = 1024
  for (i = 1; i <= n; i++) {
    head = sprintf("{\"id\":%d,\"type\":\"scan.finding\",\"severity\":%d,\"score\":%.3f," \
                   "\"host\":{\"name\":\"srv-%04d.example.net\",\"ip\":\"10.%d.%d.%d\",\"os\":\"debian-12\"}," \
                   "\"tags\":[\"malware\",\"quarantine\",\"path<%d>\",\"a&b\"],\"ok\":%s,\"parent\":null," \
                   "\"files\":[{\"path\":\"/var/www/site%d/index.php\",\"size\":%d,\"mtime\":%d}," \
                   "{\"path\":\"/tmp/.x%d\",\"size\":%d,\"mtime\":%d}],\"note\":\"",
                   i, i % 5, i / 7.0, i, i % 256, (i * 7) % 256, (i * 13) % 256, i,
                   (i % 2 ? "true" : "false"), i, i * 31, 1700000000 + i, i, i * 17, 1700000100 + i)
    tail = "\"}"
    pad = size - length(head) - length(tail)
    # Whole units only, so that no escape is cut in two; plain letters make up the rest.
    unit = "line\\tof text \\\"quoted\\\" "
    note = ""
    while (length(note) + length(unit) <= pad) note = note unit
    while (length(note) < pad) note = note "x"
    printf "%s%s%s\n", head, note, tail
  }
}
