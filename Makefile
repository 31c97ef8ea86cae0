# Quick start:  make run   (install, build, run ZOR on the demo suite)
#               make test  (install, build, run every test)
GENERATOR := -G Ninja
CTEST     := ctest --output-on-failure --no-tests=error -j2

.PHONY: all deps build test test-release test-asan test-tsan bench fuzz run package clean \
        windows windows-deps test-windows

all: build

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B build $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build

# Every test three ways: the release build, ASan+UBSan, and TSan for the
# threaded parts.
test: test-release test-asan test-tsan

test-release: build
	cd build && $(CTEST)

test-asan: deps
	cmake -S . -B build-asan $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOR_SANITIZE=address -DZOR_BUILD_BENCH=OFF
	cmake --build build-asan
	cd build-asan && $(CTEST)

test-tsan: deps
	cmake -S . -B build-tsan $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOR_SANITIZE=thread -DZOR_BUILD_BENCH=OFF
	cmake --build build-tsan --target tsan_tests
	cd build-tsan && $(CTEST) -L tsan

# Every benchmark program (medians of repetitions against same-run
# baselines) and the start-up measurement, written to docs/benchmarks.md.
bench: build
	scripts/run-benchmarks build/bin

# libFuzzer runs of the intake, the field splitter and the controller's sentence
# readers (clang, ASan+UBSan).
# FUZZ_SECONDS per target; new inputs collect in build-fuzz/corpus/.
FUZZ_SECONDS ?= 300
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOR_FUZZ=ON -DZOR_BUILD_BENCH=OFF
	cmake --build build-fuzz --target fuzz_targets
	for t in intake split_fields handler_sentences handler_datagram raw_paths \
	         find_handler external_sv remote_type key_fields; do \
	  mkdir -p build-fuzz/corpus/$$t && \
	  build-fuzz/bin/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    build-fuzz/corpus/$$t tests/fuzz/seeds/$$t || exit 1; \
	done

# ZOR on the demo suite, in the foreground (Ctrl-C ends it).
run:
	scripts/run-demo

# The Debian package of the release build: build/zor_<version>_<arch>.deb.
package: build
	cmake --build build --target package

# Windows: the libraries cross-built once from Debian's sources (kept in a
# cache outside the clone, see scripts/windows/build-deps), then ZOR
# cross-built with MinGW-w64 in build-windows/. test-windows runs the tests
# of what is built under Wine; without the libraries that is the platform
# layer alone.
WINDOWS_CMAKE = cmake -S . -B build-windows $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DZOR_BUILD_BENCH=OFF \
	-DZOR_WINDOWS_PREFIX="$$(scripts/windows/build-deps --print-prefixes 2>/dev/null)"

windows-deps:
	scripts/windows/build-deps

# The Windows folder (programs, DLLs beside them, the peers, the demo
# suite's files), as a zip and an NSIS installer in build-windows/ (once the
# libraries are all in the cache and zor.exe is built).
windows: windows-deps
	$(WINDOWS_CMAKE)
	cmake --build build-windows
	@if [ -e build-windows/bin/zor.exe ]; then \
	  cd build-windows && cpack && \
	  du -sh _CPack_Packages/win64/ZIP/ZOR-*-win64 ZOR-*-win64.zip ZOR-*-win64.exe; \
	else \
	  echo "windows: zor.exe is not built yet (the libraries' cache is incomplete): no zip and no installer"; \
	fi

# The demo's database tools take seconds: made here when SQLite is built.
test-windows:
	scripts/windows/install-deps
	@if scripts/windows/build-deps --print-prefixes sqlite3 >/dev/null 2>&1; then \
	  scripts/windows/build-deps sqliteodbc; \
	fi
	$(WINDOWS_CMAKE)
	cmake --build build-windows
	cd build-windows && $(CTEST)
	@if [ -e build-windows/bin/zor.exe ]; then \
	  echo "test-windows: the demo session with zor.exe and the Windows peers under Wine"; \
	  scripts/demo-session --windows && \
	  echo "test-windows: the installer, a silent install and uninstall under Wine" && \
	  (cd build-windows && cpack -G NSIS >cpack.log 2>&1 || { cat cpack.log; exit 1; }) && \
	  ZOR_ODBC_DRIVER_PROBE=build-windows/bin/odbc-driver-probe.exe \
	  scripts/netns-run --pid scripts/windows/test-installer build-windows/ZOR-*-win64.exe \
	    build-windows/_CPack_Packages/win64/NSIS/ZOR-*-win64; \
	fi

clean:
	rm -rf build build-asan build-tsan build-fuzz build-windows
