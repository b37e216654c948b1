#!/usr/bin/env bash
# The plug-in kit of an installed tree, used as a third party would use it,
# by following the installed guide: its plug-in built with find_package and
# genesor_add_plugin alone, installed per user (and into a prefix), loaded by
# the program from the user folder and run; the same source built without
# the helper, which the program skips with its reason wherever it loads
# plug-ins; the version macros against genesor --version.
#   PluginKitTest.sh PREFIX SOURCE_DIR WORK_DIR [EXTRA_CXX_FLAGS]
set -euo pipefail
prefix=$1 source=$2 work=$3 flags=${4:-}
fail() { echo "FAIL: $*" >&2; exit 1; }
genesor=$prefix/bin/genesor
guide=$prefix/share/doc/genesor/plugin-guide.md
[ -f "$guide" ] || fail "the guide is not installed"
[ -f "$prefix/share/doc/genesor/examples/noise-plugin/CMakeLists.txt" ] || fail "the example's sources are not installed"
linker_flags=""
case $flags in *-fsanitize*) linker_flags=$flags ;; esac
configure() { # source folder, build folder, extra arguments...
  local from=$1 to=$2; shift 2
  cmake -S "$from" -B "$to" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_FLAGS="-Wall -Wextra -Wpedantic -Werror $flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$linker_flags" -DCMAKE_MODULE_LINKER_FLAGS="$linker_flags" "$@" > "$to.log" 2>&1 \
    || { cat "$to.log"; fail "$from does not configure"; }
  cmake --build "$to" > "$to.build.log" 2>&1 || { cat "$to.build.log"; fail "$from does not build"; }
}

echo "== the guide's plug-in, as the guide gives it"
# The first code block after the line naming each file.
block() { awk -v name="\`$1\`:" '$0 == name { found = 1; next } found && /^```/ { if (inside) exit; inside = 1; next } inside' "$guide"; }
mkdir -p "$work/hello"
block hello.cpp > "$work/hello/hello.cpp"
block CMakeLists.txt > "$work/hello/CMakeLists.txt"
[ -s "$work/hello/hello.cpp" ] && [ -s "$work/hello/CMakeLists.txt" ] || fail "the guide's example was not found"
configure "$work/hello" "$work/hello-build"
data=$work/data
XDG_DATA_HOME=$data cmake --install "$work/hello-build" > /dev/null
[ -f "$data/genesor/plugins/libhello.so" ] || fail "cmake --install did not put the plug-in into the user folder"
cmake --install "$work/hello-build" --prefix "$work/other-prefix" > /dev/null
[ -f "$work/other-prefix/lib/genesor/plugins/libhello.so" ] || fail "cmake --install --prefix did not put the plug-in into the prefix"

list=$(XDG_DATA_HOME=$data "$genesor" --list-plugins) || fail "--list-plugins failed"
printf '%s\n' "$list" | grep -qxF "$(printf 'plugin\tHello row\tAdds a row of ten surfels.\t%s' "$data/genesor/plugins/libhello.so")" \
  || fail "--list-plugins does not list the plug-in of the user folder: $list"

echo "== the kit's checks: the naive build, a host that runs a plug-in"
configure "$source/tests/packaging/plugin-kit" "$work/kit" -DGUIDE_PLUGIN_SOURCE="$work/hello/hello.cpp"
ran=$(QT_QPA_PLATFORM=offscreen "$work/kit/run_plugin" "$data/genesor/plugins/libhello.so") || fail "the plug-in did not run"
[ "$ran" = "Hello row 10" ] || fail "the plug-in made '$ran', not 'Hello row 10'"

version=$("$work/kit/run_plugin" --version)
string=${version#* } numbers=${version%% *}
[ "$("$genesor" --version)" = "genesor $string" ] || fail "genesor --version says '$("$genesor" --version)', the header $string"
case $numbers in "$string" | "$string.0") ;; *) fail "GENESOR_VERSION_STRING $string is not $numbers" ;; esac

echo "== a plug-in with an unresolved symbol is skipped with its reason, and the program goes on"
naive=$(readlink -f "$work/kit/libnaive.so")
reason="undefined symbol: _ZN15PluginInterfaceC2Ev (PluginInterface::PluginInterface())"
list=$(XDG_DATA_HOME=$data GENESOR_PLUGIN_PATH="$work/kit" "$genesor" --list-plugins) || fail "--list-plugins failed"
printf '%s\n' "$list" | grep -F "$(printf 'skipped\t%s\t' "$naive")" | grep -qF "$reason" \
  || fail "--list-plugins does not skip the naive plug-in with its reason: $list"
printf '%s\n' "$list" | grep -q $'^plugin\tHello row\t' || fail "the other plug-ins are not listed: $list"

out=$(GENESOR_PLUGIN_PATH="$work/kit" "$genesor" create plane -o "$work/plane.ply") || fail "create with the naive plug-in on the path failed"
[ "$out" = "Plane: 2500 surfels -> $work/plane.ply" ] || fail "create said '$out'"
if "$genesor" create plane --plugin "$naive" -o "$work/naive.ply" 2> "$work/naive.err"; then fail "create ran the naive plug-in"; fi
[ "$(wc -l < "$work/naive.err")" -eq 1 ] && grep -qF "$reason" "$work/naive.err" \
  || fail "create --plugin does not say why in one line: $(cat "$work/naive.err")"
[ ! -e "$work/naive.ply" ] || fail "create --plugin with the naive plug-in wrote a file"

if [ -n "${DISPLAY:-}" ]; then
  # In the sanitizer build, as the window tests run the program: X's keyboard
  # library is known to the suppressions; the program keeps Mesa's driver
  # loaded to its end, so the leak checker sees only leaks of ours.
  ASAN_OPTIONS="${ASAN_OPTIONS:-}:suppressions=$source/scripts/asan.supp" \
    XDG_DATA_HOME=$data GENESOR_PLUGIN_PATH="$work/kit" "$genesor" --screenshot "$work/window.png" \
    || fail "the window did not survive the naive plug-in"
  [ -s "$work/window.png" ] || fail "the window saved no picture"
else
  echo "(no DISPLAY: the window's run with the naive plug-in is left out)"
fi
echo "== the plug-in kit works"
