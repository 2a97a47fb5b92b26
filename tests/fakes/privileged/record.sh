# Sourced by the fakes: records "$@" as calls/<tool>-<n>. fake_outcome ends
# the fake with the scripted outcome when one is set; with <tool>.hang it
# waits instead, as a prompt nobody answers does, until it is killed.
fake_here=$(cd "$(dirname "$0")" && pwd)
fake_tool=$(basename "$0")
mkdir -p "$fake_here/calls"
fake_n=$(find "$fake_here/calls" -name "$fake_tool-*" | wc -l)
printf '%s\0' "$@" >"$fake_here/calls/$fake_tool-$fake_n"
fake_outcome() {
  if [[ -f "$fake_here/$fake_tool.hang" ]]; then
    exec sleep 600
  fi
  if [[ -f "$fake_here/$fake_tool.exit" ]]; then
    [[ -f "$fake_here/$fake_tool.stderr" ]] && cat "$fake_here/$fake_tool.stderr" >&2
    exit "$(cat "$fake_here/$fake_tool.exit")"
  fi
}
