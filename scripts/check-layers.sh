#!/usr/bin/env bash
# Checks that sources include only their own layer and those below it:
#   Base < Platform < Dsp < {Exp, Tree} < Parser < Listening < RunTime < Targets
# An include that goes up a layer must stand in tools/layers/upward-includes.txt with its
# reason; a new one fails, and so does an entry that no longer matches an include (so the
# list only shrinks with the code). The list may not hold more than MAX_ALLOWED entries
# (comment and blank lines aside): a new need of the model goes through a narrower door
# rather than one more upward include. The figures of scripts/layer-figures.py (units below
# the run time that read it, the largest include circle, the model's largest) may not grow
# past their limits.
set -euo pipefail
cd "$(dirname "$0")/.."
ALLOW=tools/layers/upward-includes.txt
MAX_ALLOWED=7
# The run time read from below: the target is held. The largest circle is the run time's
# own (its core, the facets it is built of, and the instances, loops and scopes that reach
# back into it); it and the model's are under their target of 40 files. Both limits only
# fall, and so does the list's.
MAX_BELOW=25
MAX_CIRCLE_FILES=34
MAX_MODEL_CIRCLE_FILES=28

found=$(find Src -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.yy' -o -name '*.ll' \) -print0 \
  | xargs -0 awk '
    BEGIN {
      r["Base"] = 0; r["Platform"] = 1; r["Dsp"] = 2; r["Exp"] = 3; r["Tree"] = 3
      r["Parser"] = 4; r["Listening"] = 5; r["RunTime"] = 6; r["Targets"] = 7
    }
    FNR == 1 { split(FILENAME, parts, "/"); own = parts[2] }
    /^[ \t]*#[ \t]*include[ \t]*"/ {
      header = $0
      sub(/^[^"]*"/, "", header); sub(/".*$/, "", header)
      split(header, hp, "/")
      if ((hp[1] in r) && (own in r) && r[hp[1]] > r[own]) print FILENAME " " header
    }' | sort -u)

allowed=$( (grep -v '^[[:space:]]*\(#\|$\)' "$ALLOW" || true) | awk '{ print $1 " " $2 }' | sort -u)

new=$(comm -23 <(printf '%s\n' "$found") <(printf '%s\n' "$allowed") | sed '/^$/d')
stale=$(comm -13 <(printf '%s\n' "$found") <(printf '%s\n' "$allowed") | sed '/^$/d')
status=0
entries=$(grep -cv '^[[:space:]]*\(#\|$\)' "$ALLOW" || true)
if [ "$entries" -gt "$MAX_ALLOWED" ]; then
  echo "layers: $ALLOW holds $entries entries, more than $MAX_ALLOWED" >&2
  status=1
fi
if [ -n "$new" ]; then
  echo "layers: these includes go up a layer and are not in $ALLOW:" >&2
  printf '%s\n' "$new" | sed 's/^/  /' >&2
  status=1
fi
if [ -n "$stale" ]; then
  echo "layers: these entries of $ALLOW match no include any more; remove them:" >&2
  printf '%s\n' "$stale" | sed 's/^/  /' >&2
  status=1
fi
if ! python3 scripts/layer-figures.py --check --max-below "$MAX_BELOW" \
  --max-circle-files "$MAX_CIRCLE_FILES" --max-model-circle-files "$MAX_MODEL_CIRCLE_FILES"; then
  status=1
fi
[ "$status" -ne 0 ] || echo "layers: $(printf '%s\n' "$found" | sed '/^$/d' | wc -l) upward includes, all listed"
exit "$status"
