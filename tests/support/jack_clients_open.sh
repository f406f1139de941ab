#!/bin/sh
# Run by ctest after every other test: a JACK client still opens on this machine's own JACK
# metadata database. Each test had a database of its own (support/OwnJackMetadata.h), so none
# may have left the machine's locked: a JACK program killed in the middle of a client open can
# leave it so, and every JACK client open on the machine then waits for good.
folder="/dev/shm/jack_db-$(id -u)"
JACK_DEFAULT_SERVER="talvor-no-server-$$" timeout -k 5 20 jack_lsp >/dev/null 2>&1
rc=$?
if [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
  echo "jack_lsp did not answer within 20 s: JACK's metadata database ($folder) is locked"
  ls -la "$folder"
  exit 1
fi
echo "jack_lsp answered (exit code $rc): $folder is not locked"
