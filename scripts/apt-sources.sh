# shellcheck shell=bash
# Sourced by the scripts that build from Debian's source packages (win64-deps,
# httplib-header): source package look-ups from the mirror the machine already uses.
#   ensure_deb_src        adds a deb-src entry beside each deb entry of the machine's own
#                         apt sources, once, and updates the lists; never a host by hand
#   offered NAME          the versions of source package NAME the mirror offers, newest first
# Both use $sudo when set (empty as root) and say() when the caller defines it.

apt_sources_say() { if declare -F say >/dev/null; then say "$*"; else echo "$*" >&2; fi; }

have_deb_src() {
  grep -qsiE '^[[:space:]]*types:.*[[:space:]]deb-src([[:space:]]|$)' /etc/apt/sources.list.d/*.sources ||
    grep -qsE '^[[:space:]]*deb-src[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list
}

# Prints the deb822 stanzas of $1 that list "deb", as "deb-src" stanzas: same URIs, suites,
# components and key; comments and disabled stanzas left out.
deb822_as_source() {
  awk '
    function flush(i) {
      if (n && is_deb && !disabled) {
        if (printed) print ""
        print "Types: deb-src"
        for (i = 1; i <= n; i++) print kept[i]
        printed = 1
      }
      n = 0; is_deb = 0; disabled = 0
    }
    /^[ \t]*$/ { flush(); next }
    /^#/ { next }
    { field = tolower($0) }
    field ~ /^types:/ {
      types = " " substr(field, 7) " "; gsub(/\t/, " ", types)
      if (types ~ / deb /) is_deb = 1
      next
    }
    field ~ /^enabled:[ \t]*no/ { disabled = 1; next }
    { kept[++n] = $0 }
    END { flush() }
  ' "$1"
}

add_deb_src() {
  local deb822=/etc/apt/sources.list.d/debian.sources oneline=/etc/apt/sources.list entries added=0
  local header="# Source packages from the mirror of the binary ones, for the Corvanthia launcher's builds."
  if [ -f "$deb822" ]; then
    entries=$(deb822_as_source "$deb822")
    if [ -n "$entries" ]; then
      apt_sources_say "adding deb-src entries: /etc/apt/sources.list.d/debian-src.sources"
      printf '%s\n%s\n' "$header" "$entries" | ${sudo:-} tee /etc/apt/sources.list.d/debian-src.sources >/dev/null
      added=1
    fi
  fi
  if [ -f "$oneline" ]; then
    # cdrom: entries have no sources to offer.
    entries=$(sed -n '/cdrom:/d; s/^[[:space:]]*deb[[:space:]]/deb-src /p' "$oneline")
    if [ -n "$entries" ]; then
      apt_sources_say "adding deb-src entries: /etc/apt/sources.list.d/debian-src.list"
      printf '%s\n%s\n' "$header" "$entries" | ${sudo:-} tee /etc/apt/sources.list.d/debian-src.list >/dev/null
      added=1
    fi
  fi
  [ "$added" = 1 ] || { apt_sources_say "no 'deb' entry in $deb822 or $oneline to make a deb-src entry from" >&2; return 1; }
  ${sudo:-} apt-get update -qq
}

# The versions the mirror offers, newest first. A mirror's index can list a version whose
# files it does not have yet (seen here with a security update): callers try the next one.
offered() {  # offered NAME
  local v sorted=() i
  while read -r v; do
    i=${#sorted[@]}
    while [ "$i" -gt 0 ] && dpkg --compare-versions "$v" gt "${sorted[$((i - 1))]}"; do
      sorted[i]=${sorted[$((i - 1))]}
      i=$((i - 1))
    done
    sorted[i]=$v
  done < <(apt-cache showsrc --only-source "$1" 2>/dev/null | sed -n 's/^Version: //p')
  [ ${#sorted[@]} -eq 0 ] || printf '%s\n' "${sorted[@]}"
}

ensure_deb_src() {  # ensure_deb_src SOME_SOURCE_PACKAGE
  have_deb_src || add_deb_src || return 1
  # The source lists can be missing although the entry exists (added by hand, never updated).
  [ -n "$(offered "$1")" ] || ${sudo:-} apt-get update -qq
}
