#!/usr/bin/env bash
# qensipctl as a person uses it: type information, register, unregister.
set -euo pipefail
ctl="$1"
lib="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export QENSIP_REGISTRY="$work/registry.json"
cd "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

"$ctl" typelib "$lib" > typelib.txt
[ "$(grep -c '^method ' typelib.txt)" -eq 30 ] || fail "30 methods expected"
[ "$(grep -c '^event ' typelib.txt)" -eq 38 ] || fail "38 events expected"
grep -qx 'method -552 AboutBox() -> void' typelib.txt || fail "AboutBox first with DISPID -552"
grep -qx 'method 35 SetMuteState(BSTR bstrAudioDevice, BOOL vtbMuteState) -> BOOL' typelib.txt || fail "SetMuteState"
grep -qx 'event 40 SaveCdrFailed(BSTR strError) -> void' typelib.txt || fail "SaveCdrFailed last"

"$ctl" register "$lib" >/dev/null
python3 - "$QENSIP_REGISTRY" <<'PY'
import json, sys
root = json.load(open(sys.argv[1]))
def key(path):
    k = root
    for part in path.split("/"):
        k = k["subkeys"][part]
    return k
clsid = key("QENSIPOCX.QENSIPOCXCtrl.1/CLSID")["values"][""]
cls = key("CLSID/" + clsid)
assert cls["values"][""] == "QENSIPOCX Control"
assert len(cls["subkeys"]["Implemented Categories"]["subkeys"]) == 2
PY

"$ctl" unregister "$lib" >/dev/null
python3 - "$QENSIP_REGISTRY" <<'PY'
import json, sys
root = json.load(open(sys.argv[1]))["subkeys"]
assert "QENSIPOCX.QENSIPOCXCtrl.1" not in root
cats = root["Component Categories"]["subkeys"]
assert cats["{7DD95802-9882-11CF-9FA9-00AA006C42C4}"]["values"]["409"] == "Controls safely initializable from persistent data!"
assert cats["{7DD95801-9882-11CF-9FA9-00AA006C42C4}"]["values"]["409"] == "Controls safely  scriptable!"
for clsid, k in root.get("CLSID", {}).get("subkeys", {}).items():
    assert "Implemented Categories" not in k.get("subkeys", {}), clsid
PY

# A library that is not there is a clear error, not a crash.
if "$ctl" register "$work/missing.so" 2> err.txt; then fail "register of a missing library succeeded"; fi
grep -q "cannot load" err.txt || fail "no clear error for a missing library"
echo "qensipctl: all checks passed"
