#!/usr/bin/env bash
# Installs the build tree into a temporary prefix and moves it elsewhere (the
# installed tree must not depend on where it was put), then uses it as an
# outsider would: builds the example plug-in from a copy of its folder against
# the prefix alone, runs the example's tests, and runs the installed program
# from outside the build tree.
#   InstallTest.sh BUILD_DIR SOURCE_DIR [EXTRA_CXX_FLAGS]
set -euo pipefail
build=$1 source=$2 flags=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

echo "== install into a temporary prefix, then move it"
cmake --install "$build" --prefix "$work/installed" > "$work/install.log"
mv "$work/installed" "$work/prefix"
prefix=$work/prefix

echo "== layout"
for file in bin/genesor lib/genesor/libCore.so.1 lib/genesor/libDataTypes.so.1 \
  lib/genesor/plugins/libGenesor_Plugin.so share/man/man1/genesor.1.gz share/applications/genesor.desktop \
  share/icons/hicolor/scalable/apps/genesor.svg share/doc/genesor/copyright share/doc/genesor/changelog.gz \
  share/doc/genesor/plugin-guide.md share/metainfo/org.example.genesor.metainfo.xml; do
  [ -e "$prefix/$file" ] || fail "$file is not installed"
done
# The host libraries stay out of the library folder that the system searches.
if compgen -G "$prefix/lib/*.so*" > /dev/null; then fail "libraries in $prefix/lib: $(ls "$prefix"/lib/*.so*)"; fi
# Exactly the headers a plug-in compiles against: nothing of the dialog or the generators.
headers=$(cd "$prefix/include/genesor" && ls | tr '\n' ' ')
expected="CoreExport.h CurrentWork.h DataTypesExport.h GenesorVersion.h HostCallRecorder.h NeighbourHood.h Object.h PluginExport.h PluginInterface.h Scene.h SurfelCollection.h SurfelInterface.h Vector3D.h "
[ "$headers" = "$expected" ] || fail "installed headers: $headers"
# Run paths relative to each binary, and no trace of the build or source tree in the text files.
for binary in bin/genesor lib/genesor/libCore.so.1 lib/genesor/plugins/libGenesor_Plugin.so; do
  runpath=$(readelf -d "$prefix/$binary" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  case $runpath in '$ORIGIN'*) ;; *) fail "$binary has run path '$runpath'" ;; esac
done
if grep -rlF -e "$build" -e "$source" "$prefix/lib/cmake" "$prefix/share/applications" "$prefix/include"; then
  fail "installed files name the build or source tree"
fi
zcat "$prefix/share/man/man1/genesor.1.gz" | cmp -s - "$build/packaging/genesor.1" || fail "the installed manual page differs"

echo "== build the example plug-in from a copy, against the prefix alone"
cp -r "$source/examples/noise-plugin" "$work/noise-src"
linker_flags=""
case $flags in *-fsanitize*) linker_flags=$flags ;; esac
cmake -S "$work/noise-src" -B "$work/noise" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" -DNOISE_BUILD_TESTS=ON \
  -DCMAKE_CXX_FLAGS="-Wall -Wextra -Wpedantic -Werror $flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$linker_flags" -DCMAKE_MODULE_LINKER_FLAGS="$linker_flags" > "$work/noise-configure.log" \
  || { cat "$work/noise-configure.log"; fail "the example does not configure"; }
cmake --build "$work/noise" || fail "the example does not build"
ctest --test-dir "$work/noise" --output-on-failure || fail "the example's tests fail"

echo "== every installed header compiles on its own"
cmake -S "$source/tests/packaging/headers" -B "$work/headers" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_FLAGS="-Wall -Wextra -Wpedantic -Werror $flags" > "$work/headers-configure.log" \
  || { cat "$work/headers-configure.log"; fail "the header check does not configure"; }
cmake --build "$work/headers" || fail "an installed header does not compile alone"

echo "== the installed program, from outside the build tree"
cd "$work"
unset LD_LIBRARY_PATH
# The user's own plug-ins stay out of it.
export XDG_DATA_HOME=$work/no-user-data
# A library beside the program (as /usr/bin holds ld.so) is not tried as a plug-in.
ln -s ../lib/genesor/libCore.so.1 "$prefix/bin/libstray.so"
list=$(GENESOR_PLUGIN_PATH="$work/noise" "$prefix/bin/genesor" --list-plugins) || fail "--list-plugins failed"
printf '%s\n' "$list"
printf '%s\n' "$list" | awk -F'\t' -v genesor="$prefix/lib/genesor/plugins/libGenesor_Plugin.so" \
  -v noise="$work/noise/libnoise_plugin.so" '
  $1 == "plugin" && $2 == "Genesor ..." && $4 == genesor { g++ }
  $1 == "plugin" && $2 == "Add noise" && $4 == noise { n++ }
  $1 != "plugin" { bad++ }
  END { exit !(g == 1 && n == 1 && NR == 2 && !bad) }' || fail "--list-plugins does not list both plug-ins"

out=$("$prefix/bin/genesor" create sphere -o sphere.ply) || fail "create sphere failed"
[ "$out" = "Sphere: 24578 surfels -> sphere.ply" ] || fail "create sphere said '$out'"
header=$(sed -n '1,/^end_header$/p' sphere.ply | wc -c)
[ "$(stat -c %s sphere.ply)" -eq $((header + 24578 * 48)) ] || fail "sphere.ply has the wrong size"
"$prefix/bin/genesor" --help | grep -qF "(default: $prefix/lib/genesor/plugins/libGenesor_Plugin.so)" \
  || fail "--help does not name the installed plug-in"
"$source/tests/packaging/PluginKitTest.sh" "$prefix" "$source" "$work" "$flags" || fail "the plug-in kit does not work"
echo "== the installed tree works"
