#!/usr/bin/env bash
# check.sh CHECK: one check of the installed tree (see CMakeLists.txt beside
# this file).  The environment names the source, the build, the scratch
# prefix and the compilers.
set -euo pipefail

check=$1
src=$VEXA_SOURCE
prefix=$VEXA_PREFIX
libdir=$prefix/$VEXA_LIBDIR
work=$VEXA_WORK/$check
san=${VEXA_SANITIZE_FLAGS:-}
c_flags="-Wall -Wextra -Werror $san"
cxx_flags="-Wall -Wextra -Werror $san"
runs_dir=$src/examples/tests

fail() { echo "FAIL: $*" >&2; exit 1; }

# run_all BINDIR: every example found in BINDIR, as examples/tests/*.runs lists them.
run_all() {
  local lang ran=0
  for lang in c cpp; do
    if compgen -G "$1/${lang}_*" >/dev/null; then
      "$src/examples/run_examples.sh" "$runs_dir/$lang.runs" "$1" "$1.run-$lang" || fail "the $lang examples in $1"
      ran=1
    fi
  done
  [ $ran -eq 1 ] || fail "no example was built in $1"
}

# needs_shared PROGRAM yes|no: whether PROGRAM loads libvexa.so.1.
needs_shared() {
  if readelf -d "$1" | grep -q 'NEEDED.*\[libvexa\.so\.1\]'; then
    [ "$2" = yes ] || fail "$1 loads libvexa.so.1 but should hold the static library"
  else
    [ "$2" = no ] || fail "$1 does not load libvexa.so.1"
  fi
}

# configure_build SOURCE BUILD ARGS...: a consumer project built the way users do.
configure_build() {
  local source=$1 build=$2
  shift 2
  rm -rf "$build"
  "$CMAKE" -S "$source" -B "$build" -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" \
    -DCMAKE_C_FLAGS="$c_flags" -DCMAKE_CXX_FLAGS="$cxx_flags" "$@" >"$build.configure.log" 2>&1 ||
    { cat "$build.configure.log"; fail "configuring $source"; }
  "$CMAKE" --build "$build" -j 2 >"$build.build.log" 2>&1 || { cat "$build.build.log"; fail "building $source"; }
}

rm -rf "$work"
mkdir -p "$work"
cd "$work"

case $check in
install)
  rm -rf "$prefix"
  "$CMAKE" --install "$VEXA_BUILD" --prefix "$prefix" >"$work/install.log" || fail "cmake --install"
  ;;

layout)
  for f in include/vexa.h "$VEXA_LIBDIR/libvexa.a" "$VEXA_LIBDIR/libvexa.so.$VEXA_VERSION" \
           "$VEXA_LIBDIR/pkgconfig/vexa.pc" "$VEXA_LIBDIR/cmake/Vexa/VexaConfig.cmake" \
           "$VEXA_LIBDIR/cmake/Vexa/VexaConfigVersion.cmake" "$VEXA_LIBDIR/cmake/Vexa/VexaTargets.cmake"; do
    [ -f "$prefix/$f" ] || fail "install did not place $f"
  done
  [ ! -f "$src/lib/include/vexa.hpp" ] || [ -f "$prefix/include/vexa.hpp" ] || fail "install did not place vexa.hpp"
  [ "$(readlink "$libdir/libvexa.so.1")" = "libvexa.so.$VEXA_VERSION" ] || fail "libvexa.so.1 is not a link to libvexa.so.$VEXA_VERSION"
  [ "$(readlink "$libdir/libvexa.so")" = libvexa.so.1 ] || fail "libvexa.so is not a link to libvexa.so.1"
  readelf -d "$libdir/libvexa.so.$VEXA_VERSION" | grep -q 'SONAME.*\[libvexa\.so\.1\]' || fail "the soname is not libvexa.so.1"
  # Position-independent: the whole archive goes into a shared object.
  "$CC" -shared -o "$work/whole.so" -Wl,--whole-archive "$libdir/libvexa.a" -Wl,--no-whole-archive \
    -lstdc++ -lm $san || fail "libvexa.a cannot go into a shared object"
  # A release build installs no debug information.
  if [ "$VEXA_BUILD_TYPE" = Release ]; then
    for f in "$libdir/libvexa.so.$VEXA_VERSION" "$libdir/libvexa.a"; do
      ! readelf -S "$f" | grep -q '\.debug_info' || fail "$f carries debug information"
    done
  fi
  for page in "$src"/docs/man/man1/*.1 "$src"/docs/man/man3/*.3; do
    [ -e "$page" ] || continue
    section=${page##*.}
    [ -f "$prefix/$VEXA_MANDIR/man$section/$(basename "$page")" ] || fail "man page $(basename "$page") not installed"
  done
  if [ "$VEXA_HAS_KEMTROVA" = 1 ]; then
    [ -x "$prefix/bin/kemtrova" ] || fail "kemtrova not installed"
    # The installed program starts from the prefix alone.
    (cd "$work" && printf '99\n' | "$prefix/bin/kemtrova" >kemtrova.out) || fail "installed kemtrova did not run"
  fi
  if [ "$VEXA_HAS_TOOL" = 1 ]; then
    [ -x "$prefix/bin/vexa" ] || fail "the vexa tool not installed"
    [ "$("$prefix/bin/vexa" --version)" = "vexa $VEXA_VERSION" ] || fail "the installed vexa tool did not report version $VEXA_VERSION"
  fi
  ;;

exports)
  # The public names, read from the installed header with its comments and
  # macros gone: every function it declares and every variable it declares extern.
  "$CC" -E -P -x c "$prefix/include/vexa.h" >header.i
  grep -oE '\bvx[A-Za-z0-9_]*[[:space:]]*\(' header.i | tr -d '( \t' | sort -u >declared.txt
  grep -oE 'extern[^;(){}]*\b_vexa[A-Za-z0-9_]*[[:space:]]*[;[]' header.i |
    grep -oE '_vexa[A-Za-z0-9_]*' | sort -u >>declared.txt
  sort -u -o declared.txt declared.txt
  [ "$(grep -c '^vx' declared.txt)" -ge 39 ] || fail "the header parse found fewer than 39 functions"
  nm -D --defined-only "$libdir/libvexa.so.1" | awk '{print $NF}' | sed 's/@.*//' | sort -u >exported.txt
  diff -u declared.txt exported.txt || fail "exported names differ from the header's (- header, + library)"
  echo "exports: $(wc -l <exported.txt) names, as the header declares"
  ;;

version)
  configure_build "$src/tests/installed/package_version" "$work/build" -DCMAKE_PREFIX_PATH="$prefix" \
    -DEXPECTED_VERSION="$VEXA_VERSION"
  reported=$("$work/build/version_report")
  [ "$reported" = "$VEXA_VERSION $VEXA_VERSION $VEXA_VERSION" ] ||
    fail "header and library report '$reported', the package is $VEXA_VERSION"
  ;;

cmake.shared | cmake.static)
  link=${check#cmake.}
  configure_build "$src/examples" "$work/build" -DCMAKE_PREFIX_PATH="$prefix" -DVEXA_EXAMPLES_LINK="$link"
  grep -q "^Vexa_DIR:PATH=$libdir/cmake/Vexa\$" "$work/build/CMakeCache.txt" || fail "find_package did not take the scratch prefix's package"
  for program in "$work"/build/c_* "$work"/build/cpp_*; do
    [ -x "$program" ] || continue
    needs_shared "$program" "$([ "$link" = shared ] && echo yes || echo no)"
  done
  run_all "$work/build"
  ;;

pkgconfig.shared | pkgconfig.static)
  export PKG_CONFIG_PATH=$libdir/pkgconfig
  [ "$(pkg-config --modversion vexa)" = "$VEXA_VERSION" ] || fail "vexa.pc gives another version"
  if [ "$check" = pkgconfig.shared ]; then
    libs=$(pkg-config --libs vexa)
    [ "$(echo $libs)" = "-L$libdir -lvexa" ] || fail "pkg-config --libs gives '$libs'"
    # The installed library is not on the loader's path: the program names it.
    link_line="$libs -Wl,-rpath,$libdir"
    expect_shared=yes
  else
    libs=$(pkg-config --static --libs vexa)
    for l in -lvexa -lstdc++ -lm; do
      [[ " $libs " == *" $l "* ]] || fail "pkg-config --static --libs lacks $l: '$libs'"
    done
    # Beside libvexa.so a linker takes the shared library for -lvexa; naming
    # the archive keeps the rest of the line (the C++ runtime, libm) as it is.
    link_line=${libs/-lvexa/-l:libvexa.a}
    expect_shared=no
  fi
  cflags=$(pkg-config --cflags vexa)
  mkdir -p bin
  for source in "$src"/examples/c/*.c; do
    name=c_$(basename "$source" .c)
    # shellcheck disable=SC2086
    "$CC" -std=c99 -pedantic $c_flags $cflags -o "bin/$name" "$source" $link_line || fail "building $name"
    needs_shared "bin/$name" $expect_shared
  done
  for source in "$src"/examples/cpp/*.cpp; do
    [ -e "$source" ] || continue
    name=cpp_$(basename "$source" .cpp)
    # shellcheck disable=SC2086
    "$CXX" -std=c++20 $cxx_flags $cflags -o "bin/$name" "$source" $link_line || fail "building $name"
    needs_shared "bin/$name" $expect_shared
  done
  run_all "$work/bin"
  if [ "$check" = pkgconfig.static ]; then
    # And a program static through and through, libc included.
    if [ -n "$san" ]; then
      echo "fully static link skipped: the sanitizer runtimes cannot go into a static program"
    else
      mkdir -p full
      for source in "$src"/examples/c/*.c; do
        name=c_$(basename "$source" .c)
        # shellcheck disable=SC2086
        "$CC" -std=c99 -pedantic $c_flags $cflags -static -o "full/$name" "$source" $libs || fail "building $name -static"
        ! readelf -l "full/$name" | grep -q INTERP || fail "full/$name is not a static program"
      done
      run_all "$work/full"
    fi
  fi
  ;;

subproject_c)
  configure_build "$src/tests/installed/subproject_c" "$work/build" -DVEXA_SOURCE_DIR="$src"
  "$CMAKE" --install "$work/build" --prefix "$work/parent-prefix" >/dev/null || fail "installing the parent"
  [ -z "$(find "$work/parent-prefix" -type f 2>/dev/null)" ] || fail "the subproject installed files into the parent: $(find "$work/parent-prefix" -type f)"
  for program in "$work"/build/c_*; do needs_shared "$program" yes; done
  run_all "$work/build"
  ;;

fetchcontent)
  # Asked to install (VEXA_INSTALL), the subproject adds the library to the
  # parent's install, and still no program.
  configure_build "$src/tests/installed/fetchcontent" "$work/build" -DVEXA_SOURCE_DIR="$src" -DVEXA_INSTALL=ON
  "$CMAKE" --install "$work/build" --prefix "$work/parent-prefix" >/dev/null || fail "installing the parent"
  for f in include/vexa.h "$VEXA_LIBDIR/libvexa.a" "$VEXA_LIBDIR/cmake/Vexa/VexaConfig.cmake"; do
    [ -f "$work/parent-prefix/$f" ] || fail "VEXA_INSTALL=ON did not install $f"
  done
  [ ! -e "$work/parent-prefix/bin" ] || fail "the subproject installed programs: $(ls "$work/parent-prefix/bin")"
  for program in "$work"/build/c_* "$work"/build/cpp_*; do
    [ -x "$program" ] || continue
    needs_shared "$program" no
  done
  run_all "$work/build"
  ;;

*)
  fail "unknown check $check"
  ;;
esac
echo "$check: ok"
