#!/usr/bin/env bash
# The layout of the drive engine (fs/): prints which folder includes which,
# lowest first, and fails when the product files' includes between folders
# form a circle, when a product file includes a test fixture, or when a
# folder holds more source files (.h and .cc, tests included) than allowed:
# 12 at the top of fs/, 20 in any folder under it.
#
# Tests (*_test.cc) and their fixtures (*test_support.h) may include any
# folder: a test of a low part may set the whole engine up. Run by ctest
# (fs_layout) and by hand: scripts/check_layout.sh [repository root].
set -euo pipefail

root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

readonly top_limit=12
readonly folder_limit=20
failed=0

is_test() {
  case "$1" in
    *_test.cc | *test_support.h) return 0 ;;
    *) return 1 ;;
  esac
}

echo "Source files per folder (at most ${top_limit} at the top, ${folder_limit} below):"
while IFS= read -r folder; do
  count=$(find "$folder" -maxdepth 1 -type f \( -name '*.h' -o -name '*.cc' \) | wc -l)
  limit=$folder_limit
  [[ "$folder" == fs ]] && limit=$top_limit
  mark=""
  if ((count > limit)); then
    mark="  <- more than ${limit}"
    failed=1
  fi
  printf '  %-16s %3d%s\n' "$folder" "$count" "$mark"
done < <(find fs -type d | sort)

# One line per include of another folder by a product file:
# "including-folder included-folder file included-file".
edges=$(mktemp)
trap 'rm -f "$edges"' EXIT
while IFS= read -r file; do
  is_test "$file" && continue
  from=$(dirname "$file")
  while IFS= read -r included; do
    if is_test "$included"; then
      echo "error: $file includes the test fixture $included"
      failed=1
      continue
    fi
    to=$(dirname "$included")
    [[ "$to" == "$from" ]] || echo "$from $to $file $included" >>"$edges"
  done < <(sed -n 's/^#include "\(fs\/[^"]*\)".*/\1/p' "$file")
done < <(find fs -type f \( -name '*.h' -o -name '*.cc' \) | sort)

# The shortest circle through each folder that lies on one, and its step
# made by the fewest includes (the likeliest to be the wrong way round).
circle=$(awk '
  !(($1, $2) in count) { next_[$1] = next_[$1] " " $2; node[$1] = 1; node[$2] = 1 }
  { count[$1, $2]++; files[$1, $2] = files[$1, $2] "      " $3 " includes " $4 "\n" }
  END {
    for (s in node) {
      delete prev; delete seen
      n = 0; queue[n++] = s; found = 0
      for (q = 0; q < n && !found; q++) {
        cnt = split(next_[queue[q]], to, " ")
        for (i = 1; i <= cnt; i++) {
          if (to[i] == s) { last = queue[q]; found = 1; break }
          if (!(to[i] in seen)) { seen[to[i]] = 1; prev[to[i]] = queue[q]; queue[n++] = to[i] }
        }
      }
      if (!found) continue
      path = s; for (v = last; v != s; v = prev[v]) path = v " " path
      k = split(path, p, " ")
      least = 1; for (i = 2; i <= k; i++) if (p[i] < p[least]) least = i
      key = ""; for (i = 0; i < k; i++) key = key " " p[(least - 1 + i) % k + 1]
      if (key in done) continue
      done[key] = 1
      split(substr(key, 2), c, " ")
      text = ""; weakest = 0
      for (i = 1; i <= k; i++) {
        a = c[i]; b = c[i % k + 1]
        text = text a " -> "
        if (!weakest || count[a, b] < count[wa, wb]) { weakest = 1; wa = a; wb = b }
      }
      printf "  %s%s\n    its step with the fewest includes, %s -> %s:\n%s", text, c[1], wa, wb, files[wa, wb]
    }
  }' "$edges")

echo
if [[ -n "$circle" ]]; then
  echo "error: the folders' includes form circles:"
  echo "$circle"
  failed=1
else
  echo "Folders, lowest first, with the folders each includes:"
  for folder in $(awk '{print $2, $1}' "$edges" | sort -u | tsort); do
    uses=$(awk -v f="$folder" '$1 == f {print $2}' "$edges" | sort -u | paste -sd ' ' -)
    printf '  %-16s -> %s\n' "$folder" "${uses:-(no other folder of fs/)}"
  done
fi

echo
if ((failed)); then
  echo "fs/ layout: FAILED"
  exit 1
fi
echo "fs/ layout: no circle, every folder within its limit"
