# Sourced by the fakes: records "$@" as calls/<tool>-<n>. fake_outcome ends
# the fake with the scripted outcome when one is set.
fake_here=$(cd "$(dirname "$0")" && pwd)
fake_tool=$(basename "$0")
mkdir -p "$fake_here/calls"
fake_n=$(find "$fake_here/calls" -name "$fake_tool-*" | wc -l)
printf '%s\0' "$@" >"$fake_here/calls/$fake_tool-$fake_n"
fake_outcome() {
  if [[ -f "$fake_here/$fake_tool.exit" ]]; then
    [[ -f "$fake_here/$fake_tool.stderr" ]] && cat "$fake_here/$fake_tool.stderr" >&2
    exit "$(cat "$fake_here/$fake_tool.exit")"
  fi
}
