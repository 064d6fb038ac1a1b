# Sourced by the cache scripts: the distribution's source packages of the
# installed versions, through apt-get source.
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# A deb-src entry for the machine's own suite and mirror, taken from its apt sources.
ensure_deb_src() {
  local suite list=/etc/apt/sources.list.d/marvek-deb-src.sources
  [ -f "$list" ] && return 0
  suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
  python3 - "$suite" "$list" <<'PY' | $SUDO tee "$list" >/dev/null
import glob, re, sys
suite, target = sys.argv[1], sys.argv[2]
def stanzas():
    for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
        if path == target:
            continue
        for block in open(path).read().split("\n\n"):
            fields = {}
            for line in block.splitlines():
                m = re.match(r"^([A-Za-z-]+):\s*(.*)$", line)
                if m:
                    fields[m.group(1).lower()] = m.group(2).split()
            yield fields
    for path in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list")):
        try:
            lines = open(path).read().splitlines()
        except OSError:
            continue
        for line in lines:
            line = re.sub(r"\[[^]]*\]", "", line.split("#", 1)[0]).split()
            if len(line) >= 4 and line[0] == "deb":
                yield {"types": ["deb"], "uris": [line[1]], "suites": [line[2]],
                       "components": line[3:]}
for s in stanzas():
    if ("deb" in s.get("types", []) and suite in s.get("suites", [])
            and "main" in s.get("components", [])):
        print("Types: deb-src")
        print("URIs: " + " ".join(s["uris"]))
        print("Suites: " + suite)
        print("Components: main")
        if "signed-by" in s:
            print("Signed-By: " + " ".join(s["signed-by"]))
        sys.exit(0)
sys.exit("no apt source of the suite " + suite)
PY
  $SUDO apt-get update -qq >/dev/null
}

# The source of the installed version of a binary package, unpacked into dir.
fetch_source() {
  local binary=$1 dir=$2 source version
  source=$(dpkg-query -W -f='${source:Package}' "$binary")
  version=$(dpkg-query -W -f='${source:Version}' "$binary")
  mkdir -p "$dir"
  # A source index that is not there yet comes with one update.
  (cd "$dir" && apt-get source -qq "$source=$version" >/dev/null 2>&1) ||
    { $SUDO apt-get update -qq >/dev/null &&
      (cd "$dir" && apt-get source -qq "$source=$version" >/dev/null 2>&1); } ||
    { echo "apt-get source $source=$version failed" >&2; exit 1; }
}
