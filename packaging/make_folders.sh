# The suite's folders as the package's tmpfiles.d entry describes them: by systemd-tmpfiles
# where the system has it, else by this reading of the entry. What the folders hold is left
# as it is, on installation as on removal.
conf=/usr/lib/tmpfiles.d/kovrin-common.conf
if command -v systemd-tmpfiles >/dev/null 2>&1; then
  systemd-tmpfiles --create "$conf"
else
  grep '^d ' "$conf" | while read -r _ path mode user group _; do
    if [ -L "$path" ] || { [ -e "$path" ] && [ ! -d "$path" ]; }; then
      echo "kovrin-common: $path is not a folder: left as it is" >&2
      continue
    fi
    mkdir -p "$path" && chown "$user:$group" "$path" && chmod "$mode" "$path" || exit 1
  done
fi
