#!/usr/bin/env bash
# Checks that every file under src/ includes only headers of its own layer
# and of the layers below it. The layers, from the bottom:
#   core < io < eval < builtins < top < api
# src/top/main.cpp is the executable's entry, a client of the library: it
# includes the library's headers (api) and nothing below them.
# Prints each upward include and fails when there is one.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."

declare -A rank=([core]=0 [io]=1 [eval]=2 [builtins]=3 [top]=4 [api]=5 [main]=6)
status=0

while IFS= read -r -d '' file; do
  layer="${file#src/}"
  layer="${layer%%/*}"
  [[ "$file" == src/top/main.cpp ]] && layer=main
  if [[ -z "${rank[$layer]+set}" ]]; then
    echo "$file: not inside a layer (src/core, src/io, src/eval, src/builtins, src/top, src/api)"
    status=1
    continue
  fi
  line=0
  while IFS= read -r text; do
    line=$((line + 1))
    [[ "$text" =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]*)\" ]] || continue
    path="${BASH_REMATCH[1]}"
    if [[ "$path" != */* ]]; then
      echo "$file:$line: name the header with its layer's folder: $text"
      status=1
      continue
    fi
    target="${path%%/*}"
    if [[ "$layer" == main ]]; then
      if [[ "$target" != api ]]; then
        echo "$file:$line: main reaches the interpreter through the library's headers only: $text"
        status=1
      fi
      continue
    fi
    if [[ -z "${rank[$target]+set}" ]]; then
      echo "$file:$line: includes a header outside the layers: $text"
      status=1
    elif ((rank[$target] > rank[$layer])); then
      echo "$file:$line: $layer includes $target, a layer above it: $text"
      status=1
    fi
  done <"$file"
done < <(find src -type f \( -name '*.cpp' -o -name '*.h' \) -print0)

if ((status == 0)); then echo "layers: every include reaches down"; fi
exit "$status"
