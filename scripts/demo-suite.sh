# The demo suite's shared steps, sourced by run-demo, demo-session and soak
# in the source tree and by zor-demo where the package is installed (not run
# by itself):
#
#   demo_build BUILD TARGET...     installs what is missing, configures BUILD,
#                                  builds the targets, and the simulated peers
#                                  when the tree has them
#   demo_layout BUILD DEMO         lays out the demo suite in DEMO (made anew)
#                                  with the peers of BUILD/bin/suite, and
#                                  exports the environment ZOR reads
#   demo_layout_with PEERS ZORCTL DEMO
#                                  the same with the peers in PEERS and the
#                                  zorctl program ZORCTL
#   demo_run BIN DEMO [ARGS...]    runs BIN/zor -debug 31 ARGS in the foreground
#                                  in DEMO, with the simulated watchdog
#                                  (and GUI, when ZOR_DEMO_GUI=1), after
#                                  saying how to drive it with BIN/zorctl
#                                  and showing BIN/zorctl check
#   demo_wait SECONDS COMMAND...   runs COMMAND every 0.1 s until it succeeds;
#                                  status 1 when SECONDS ran out
#   demo_journal_has FILE TEXT     FILE exists and holds TEXT (fixed string)
#   demo_running PID               the process exists and has not ended
#                                  (asks BUILD/bin/zorctl)
#
# demo_layout writes, in DEMO:
#   ProgramData/Velmor Dezidizu/zpel/  the suite data folder: token file,
#                                    SurveyInfo.ini, gui.ini, token database,
#                                    log4cplus_configureZOR.ini
#   suite/                           the demo database and its private ODBC
#                                    data source "ZPELDB" (odbc.ini, odbcinst.ini)
#   tmp/                             database debug files (TMPDIR)
#   log/                             (for zor.log and zor-trace.log)
#   Tessera.exe, termPEL.cmd         the grid server ZOR starts from its
#                                    working directory, and its shutdown script
# and puts BUILD/bin/suite first on the PATH: ZOR starts the loggers by image
# name. It sets demo_suite_bin to that folder and demo_zorctl to the zorctl
# program (BUILD/bin/zorctl).

# Where the suite's files are: the source tree's suite/ folder, or, where
# this file is installed, the folder it lies in (make-suite-db and demo-data/
# beside it).
demo_here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if [ -f "$demo_here/make-suite-db" ]; then
  demo_root=""
  demo_suite_src="$demo_here"
else
  demo_root="$(cd "$demo_here/.." && pwd)"
  demo_suite_src="$demo_root/suite"
fi

demo_build() {
  local build="$1"
  shift
  "$demo_root/scripts/install-deps"
  cmake -S "$demo_root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j2 --target "$@"
  # The simulated peers are optional for the process's own start-up.
  if cmake --build "$build" --target help 2>/dev/null | grep -q '^suite_peers:'; then
    cmake --build "$build" -j2 --target suite_peers ||
      echo "demo: simulated peers not built; going on without them" >&2
  fi
}

demo_layout() {
  demo_layout_with "$1/bin/suite" "$1/bin/zorctl" "$2"
}

demo_layout_with() {
  local peers="$1" zorctl="$2" demo="$3"
  local programdata="$demo/ProgramData"
  local data="$programdata/Velmor Dezidizu/zpel"
  rm -rf "$demo"
  mkdir -p "$data" "$demo/tmp" "$demo/log" "$demo/runtime"
  chmod 700 "$demo/runtime"

  # The demo database and its private data source.
  if [ -f "$demo_suite_src/make-suite-db" ]; then
    bash "$demo_suite_src/make-suite-db" --bin "$peers" "$demo/suite" >/dev/null
    # The database layer reads its character table from the working directory.
    cp "$demo/suite/translate.bin" "$demo/"
  else
    echo "demo: $demo_suite_src/make-suite-db is missing; ZOR starts without its database" >&2
    mkdir -p "$demo/suite"
  fi

  # The suite data folder: the demo installer when there is one, else the
  # files as they are.
  local demodata="$demo_suite_src/demo-data"
  if [ -f "$demodata/install-demo-data.sh" ]; then
    bash "$demodata/install-demo-data.sh" "$data" "$demo/suite" >/dev/null
  else
    local f
    for f in PELTokens.json SurveyInfo.ini gui.ini; do
      if [ -f "$demodata/$f" ]; then
        cp "$demodata/$f" "$data/"
      else
        echo "demo: $demodata/$f is missing; the data folder has none" >&2
      fi
    done
    if [ -f "$demodata/make-zpel-db.sh" ]; then
      bash "$demodata/make-zpel-db.sh" "$data" >/dev/null
    fi
  fi
  cp "$demodata/log4cplus_configureZOR.ini" "$data/"

  export ProgramData="$programdata"
  export ODBCINI="$demo/suite/odbc.ini"
  export ODBCSYSINI="$demo/suite"
  export TMPDIR="$demo/tmp"
  export XDG_RUNTIME_DIR="$demo/runtime"
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    export QT_QPA_PLATFORM=offscreen
  fi

  # The programs ZOR starts by image name (loggers) are found on the PATH;
  # the grid server and the shutdown script in ZOR's working directory.
  demo_suite_bin="$peers"
  demo_zorctl="$zorctl"
  if [ -d "$demo_suite_bin" ]; then
    export PATH="$demo_suite_bin:$PATH"
    if [ -x "$demo_suite_bin/Tessera.exe" ]; then cp "$demo_suite_bin/Tessera.exe" "$demo/"; fi
  fi
  cp "$demodata/termPEL.cmd" "$demo/"
}

demo_run() {
  local bin="$1" demo="$2"
  shift 2
  # The simulated watchdog, in its own session so that Ctrl-C reaches only
  # ZOR and the watchdog still receives the leave datagram.
  demo_watchdog_pid=""
  local watchdog="$demo_suite_bin/Watchdog.exe"
  if [ -x "$watchdog" ]; then
    setsid "$watchdog" --port 33455 --journal "$demo/watchdog.journal" \
      >"$demo/watchdog.out" 2>&1 &
    demo_watchdog_pid=$!
    echo "demo: simulated watchdog on 127.0.0.1:33455 (journal $demo/watchdog.journal)"
  else
    echo "demo: no simulated watchdog; heartbeats to 33455 go unheard"
  fi
  trap demo_stop_watchdog EXIT

  # The simulated operator GUI, on request (ZOR kills it by image name when
  # it ends).
  local gui="$demo_suite_bin/PELMainApp.exe"
  if [ "${ZOR_DEMO_GUI:-0}" = 1 ] && [ -x "$gui" ]; then
    (cd "$demo" && setsid "$gui" >"$demo/gui.out" 2>&1 &)
    echo "demo: simulated GUI on 127.0.0.1:4002 (journal $demo/PELMainApp.exe.4002.journal)"
  fi

  local zorctl="$bin/zorctl"
  # Shorter to type from the source tree's top.
  if [ -n "$demo_root" ] && [ "$bin" = "$demo_root/build/bin" ]; then zorctl="build/bin/zorctl"; fi
  demo_hint() { printf 'demo:   %-52s %s\n' "$1" "$2"; }
  echo "demo: drive ZOR from a second terminal${demo_root:+, in $demo_root}:"
  demo_hint "$zorctl watch" "what ZOR sends to the GUI (port 4002)"
  demo_hint "$zorctl alive" "the alive query (not while a watch holds 4002)"
  demo_hint "$zorctl start-list 1302_221 1602_60" "start both sounders' handlers"
  demo_hint "$zorctl log-start 1302_221 7 --label" "then log-stop, survey-change, restart-tide"
  demo_hint "$zorctl shutdown" "the end, as Ctrl-C here"
  echo "demo:   ODBCSYSINI=$ODBCSYSINI ODBCINI=$ODBCINI $zorctl status"
  echo "demo:   ODBCSYSINI=$ODBCSYSINI ODBCINI=$ODBCINI $zorctl messages --follow"
  echo "demo: what each simulated peer received: $demo/*.journal; logs: $demo/log/"
  cd "$demo"
  # The look before the survey; ZOR starts whatever it finds.
  echo "demo: \$ zorctl check"
  "$bin/zorctl" check 2>/dev/null | sed 's/^/demo:   /' ||
    echo "demo: zorctl check found faults (above); starting ZOR all the same"
  echo "demo: starting ZOR in $demo; Ctrl-C ends it (after up to 20 s for the bridges)"
  # In the foreground: Ctrl-C reaches ZOR, which ends through its event
  # loop; its status is this function's.
  local status=0
  "$bin/zor" -debug 31 "$@" || status=$?
  return "$status"
}

demo_stop_watchdog() {
  if [ -n "${demo_watchdog_pid:-}" ]; then
    # Let the leave datagram land in the journal (at most a second).
    demo_wait 1 demo_journal_has "$(pwd)/watchdog.journal" '$VMWDG,2,' || true
    kill "$demo_watchdog_pid" 2>/dev/null || true
    wait "$demo_watchdog_pid" 2>/dev/null || true
  fi
}

demo_wait() {
  local limit="$1"
  shift
  local deadline=$((SECONDS + limit))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

demo_journal_has() {
  [ -f "$1" ] && grep -qF -- "$2" "$1"
}

# demo_running PID: the process exists and has not ended (a zombie has).
demo_running() {
  "$demo_zorctl" running "$1"
}
