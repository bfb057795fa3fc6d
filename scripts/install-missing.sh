# Sourced by the scripts that need Debian packages:
#   install_missing NAME PACKAGE...
# installs those of the packages that are not installed yet, running apt-get
# only then; NAME starts the lines it writes. Without root it says what is
# missing and exits.
install_missing() {
    who=$1
    shift
    missing=""
    for pkg in "$@"; do
        case "$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)" in
            *"install ok installed"*) ;;
            *) missing="$missing $pkg" ;;
        esac
    done
    [ -n "$missing" ] || return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "$who: missing packages:$missing (run as root to install them)" >&2
        exit 1
    fi
    echo "$who: installing$missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update
    # shellcheck disable=SC2086
    apt-get install -y --no-install-recommends $missing
}
