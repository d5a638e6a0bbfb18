#!/usr/bin/env bash
# The program's heavy layers stay out of its start: the executable links neither WebKitGTK, GTK, FFmpeg
# nor SDL, and every symbol the separately opened layers need is one the executable or their own
# libraries provide (a layer that does not fit would only fail when a window or a sound is first needed).
set -euo pipefail
exe=$1
folder=$(dirname "$exe")
status=0

linked=$(ldd "$exe" | awk '{print $1}')
for heavy in libwebkit2gtk libjavascriptcoregtk libgtk-3 libavcodec libavformat libSDL2; do
  if grep -q "^$heavy" <<<"$linked"; then
    echo "the executable loads $heavy at start"
    status=1
  fi
done

for layer in vortiq-window.so vortiq-audio.so; do
  module="$folder/$layer"
  if [[ ! -f $module ]]; then
    echo "$layer is not beside the executable"
    status=1
    continue
  fi
  needed=$(nm -D --undefined-only "$module" | awk '$1 == "U" {print $2}' | sed 's/@.*//' | sort -u)
  provided=$({ nm -D --defined-only "$exe"
               for lib in $(ldd "$module" | awk '/=>/ {print $3; next} $1 ~ /^\// {print $1}'); do nm -D --defined-only "$lib"; done
             } | awk '{print $3}' | sed 's/@.*//' | sort -u)
  missing=$(comm -23 <(echo "$needed") <(echo "$provided"))
  if [[ -n $missing ]]; then
    echo "$layer needs symbols nothing provides:"
    echo "$missing" | head -20
    status=1
  fi
done
exit $status
