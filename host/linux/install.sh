#!/bin/sh
# Installs Quarrow without root: the app bundle, a `quarrow` launcher, the desktop entry that
# also handles quarrow:// links, and the icon. --uninstall removes exactly what it put.
#   install.sh [--prefix DIR] [--bundle DIR] [--assets DIR]
#   install.sh --uninstall [--prefix DIR]
# The prefix defaults to ~/.local: the bundle goes to PREFIX/lib/quarrow/Quarrow.app, where the
# app can update itself, and the launcher to PREFIX/bin/quarrow. DESTDIR stages the files
# elsewhere while the texts name PREFIX.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
prefix="${HOME:?HOME is not set}/.local"
bundle="$here/Quarrow.app"
assets="$here"
mode=install

usage() { sed -n '2,9s/^# \{0,1\}//p' "$0"; }
fail() { echo "install.sh: $*" >&2; exit 1; }

while [ $# -gt 0 ]; do
    case "$1" in
    --prefix) [ $# -ge 2 ] || fail "--prefix needs a folder"; prefix=$2; shift 2 ;;
    --prefix=*) prefix=${1#*=}; shift ;;
    --bundle) [ $# -ge 2 ] || fail "--bundle needs a folder"; bundle=$2; shift 2 ;;
    --assets) [ $# -ge 2 ] || fail "--assets needs a folder"; assets=$2; shift 2 ;;
    --uninstall) mode=uninstall; shift ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; fail "unknown option $1" ;;
    esac
done

case "$prefix" in /*) ;; *) prefix="$(pwd)/$prefix" ;; esac
prefix=$(printf '%s' "$prefix" | sed 's:/*$::')
# The prefix is written into the desktop entry, whose Exec line gives these characters meaning.
case "$prefix" in
*[\"\`\$\\%]* | *"
"*) fail "the prefix may not contain \" \` \$ \\ % or a line break: $prefix" ;;
esac

root="${DESTDIR:-}$prefix"
lib="$root/lib/quarrow"
manifest="$lib/install-manifest.txt"
launcher="$prefix/bin/quarrow"

refresh() {
    # Registers (or forgets) the quarrow:// handler; a desktop without the tool reads the entries
    # itself.
    if command -v update-desktop-database >/dev/null 2>&1 && [ -d "$root/share/applications" ]; then
        update-desktop-database -q "$root/share/applications" 2>/dev/null || true
    fi
}

# Removes what the manifest $1 lists.
remove_listed() {
    # Files and links first, then the bundle as a whole (updates change what is inside it),
    # then the folders this install created, deepest first, when nothing else is in them.
    while IFS=' ' read -r kind path; do
        case "$kind" in
        f | l) rm -f -- "$path" ;;
        b) rm -rf -- "$path" "$(dirname "$path")/.$(basename "$path").update" ;;
        esac
    done <"$1"
    refresh
    dirs=$(sed -n 's/^d //p' "$1" | sort -r)
    rm -f -- "$1"
    printf '%s\n' "$dirs" | while IFS= read -r dir; do
        [ -n "$dir" ] || continue
        # The desktop database's own cache is all that may be left of a folder we made.
        if [ "$(ls -A "$dir" 2>/dev/null)" = "mimeinfo.cache" ]; then rm -f -- "$dir/mimeinfo.cache"; fi
        rmdir -- "$dir" 2>/dev/null || true
    done
}

uninstall() {
    [ -f "$manifest" ] || fail "Quarrow is not installed under $prefix (no $manifest)"
    remove_listed "$manifest"
    echo "Removed Quarrow from $prefix."
}

# mkdir -p that notes in the manifest each folder it had to create.
make_dir() {
    missing=""
    d=$1
    while [ ! -d "$d" ]; do
        missing="$d
$missing"
        d=$(dirname "$d")
    done
    mkdir -p -- "$1"
    printf '%s' "$missing" | while IFS= read -r m; do
        [ -n "$m" ] && echo "d $m" >>"$listed"
    done
    return 0
}

put_file() { # SOURCE TARGET
    make_dir "$(dirname "$2")"
    cp -- "$1" "$2"
    chmod 644 -- "$2"
    echo "f $2" >>"$listed"
}

install_all() {
    [ -x "$bundle/Contents/MacOS/Quarrow" ] && [ -f "$bundle/Contents/Info.plist" ] ||
        fail "no Quarrow bundle at $bundle (build it first)"
    [ -f "$assets/quarrow.desktop.in" ] && [ -f "$assets/icons/quarrow.svg" ] ||
        fail "the desktop entry and icons are missing from $assets"
    if [ -f "$manifest" ]; then
        sh "$0" --uninstall --prefix "$prefix" >/dev/null
    fi
    for taken in "$lib/Quarrow.app" "$root/bin/quarrow" "$root/share/applications/quarrow.desktop"; do
        if [ -e "$taken" ] || [ -L "$taken" ]; then
            fail "$taken already exists and was not put there by this installer; nothing changed"
        fi
    done

    # What is put is listed as it happens, so a failure half-way takes back exactly that.
    listed=$(mktemp)
    trap 'status=$?; if [ $status -ne 0 ] && [ -f "$listed" ]; then remove_listed "$listed"; echo "install.sh: nothing was installed" >&2; fi' EXIT

    # The bundle arrives whole or not at all.
    make_dir "$lib"
    rm -rf -- "$lib/.Quarrow.app.installing"
    cp -a -- "$bundle" "$lib/.Quarrow.app.installing"
    mv -- "$lib/.Quarrow.app.installing" "$lib/Quarrow.app"
    echo "b $lib/Quarrow.app" >>"$listed"

    make_dir "$root/bin"
    ln -s ../lib/quarrow/Quarrow.app/Contents/MacOS/Quarrow "$root/bin/quarrow"
    echo "l $root/bin/quarrow" >>"$listed"

    make_dir "$root/share/applications"
    sed "s|@LAUNCHER@|$launcher|g" "$assets/quarrow.desktop.in" >"$root/share/applications/quarrow.desktop"
    chmod 644 "$root/share/applications/quarrow.desktop"
    echo "f $root/share/applications/quarrow.desktop" >>"$listed"

    icons="$root/share/icons/hicolor"
    put_file "$assets/icons/quarrow.svg" "$icons/scalable/apps/quarrow.svg"
    for png in "$assets"/icons/quarrow-*.png; do
        size=${png##*-}
        size=${size%.png}
        put_file "$png" "$icons/${size}x${size}/apps/quarrow.png"
    done

    cp -- "$listed" "$manifest"
    chmod 644 -- "$manifest"
    rm -f -- "$listed"
    refresh
    echo "Installed Quarrow in $lib/Quarrow.app."
    echo "Start it from the applications menu or with: $launcher"
    case ":${PATH:-}:" in
    *":$prefix/bin:"*) ;;
    *) echo "($prefix/bin is not on your PATH.)" ;;
    esac
}

case "$mode" in
install) install_all ;;
uninstall) uninstall ;;
esac
