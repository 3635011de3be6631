# One entry point: `make test` sets up, configures, builds and runs every test.
BUILD ?= build/test
BENCH_BUILD ?= build/bench
JOBS ?= $(shell nproc)
# ccache keeps object files across build folders and work trees (paths relative to the tree).
# Every configuring target runs setup first, which installs ccache, so the launcher is always
# given: asking whether ccache is there when make starts would configure a fresh machine's first
# command without it and the next one with it, and the second would rebuild everything.
# QV_BUILD is the build number that the Windows launcher's version information carries.
QV_BUILD ?= 0
LAUNCHER_FLAGS := -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
  -DQV_BUILD=$(QV_BUILD)
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

.PHONY: setup configure build test bench bench-transfer format clean fuzz fuzz-build fuzz-smoke \
  dist dist-check

setup:
	bash scripts/setup

configure: setup
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON $(LAUNCHER_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

demo: build
	bash scripts/demo

bench: setup
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_SANITIZE=OFF -DQV_BENCH=ON $(LAUNCHER_FLAGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS)

# The launcher's start-up against the floor of its window engine, under Xvfb (bench/page):
# only the programs it runs are built, in the optimised tree. RUNS=9 for more runs.
RUNS ?= 5
.PHONY: bench-page
bench-page: setup
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_SANITIZE=OFF -DQV_BENCH=ON $(LAUNCHER_FLAGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target qvlauncher qvpublish bench_floor page_bundle
	bash bench/page/window.sh $(BENCH_BUILD) $(RUNS)
	node bench/page/bench.mjs $(BENCH_BUILD)/frontend/dist

# The transfer engine against curl (and aria2c when installed) on a loopback mirror.
# BENCH_ARGS="--files 100 --mb 50" for a quick run.
bench-transfer: bench
	bash bench/setup
	$(BENCH_BUILD)/bench/transfer/bench_transfer $(BENCH_ARGS)

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build dist

# The files players and operators get (scripts/dist): both systems' launcher and publisher,
# optimised, stripped, debug information in dist/debug, SHA256SUMS; reproducible.
# QV_CCACHE=0 builds without ccache.
dist: setup setup-linux setup-windows
	QV_BUILD=$(QV_BUILD) JOBS=$(JOBS) bash scripts/dist

# The static libraries of the Linux release build, from Debian's sources (once, into
# QV_LINUX_CACHE).
QV_LINUX_CACHE ?= /var/cache/qvlauncher-linux
export QV_LINUX_CACHE
.PHONY: setup-linux
setup-linux:
	bash scripts/setup-linux

# The commit built twice in two fresh clones at different paths and compared byte for byte.
dist-check:
	bash scripts/dist-check

# The update engine's scan, plan and apply against openssl, find and curl (bench/engine), and a
# long run of the crash test. BENCH_ARGS="--mb 200" or "--files 10000" for a quick run.
.PHONY: bench-hash bench-hash-cold bench-plan bench-apply bench-growth bench-crash
bench-hash: bench
	$(BENCH_BUILD)/bench/engine/bench_engine hash $(BENCH_ARGS)

# The same with every file dropped from memory before each run: the disk's own speed.
bench-hash-cold: bench
	$(BENCH_BUILD)/bench/engine/bench_engine hash --cold $(BENCH_ARGS)

bench-plan: bench
	$(BENCH_BUILD)/bench/engine/bench_engine plan $(BENCH_ARGS)

bench-apply: bench
	bash bench/setup
	$(BENCH_BUILD)/bench/engine/bench_engine apply $(BENCH_ARGS)

# How plan and apply grow: plan at 10,000, 100,000 and 1,000,000 files, apply at 200 MiB, 1 GiB
# and 4 GiB (2,000 files per GiB). Needs some 15 GB in the scratch folder and 20 minutes or more.
GROWTH_ROUNDS ?= 3
bench-growth: bench
	bash bench/setup
	for n in 10000 100000 1000000; do \
	  $(BENCH_BUILD)/bench/engine/bench_engine plan --files $$n --rounds $(GROWTH_ROUNDS) $(BENCH_ARGS) || exit 1; \
	done
	for m in 200:400 1024:2000 4096:8000; do \
	  $(BENCH_BUILD)/bench/engine/bench_engine apply --mb $${m%%:*} --files $${m##*:} \
	    --rounds $(GROWTH_ROUNDS) $(BENCH_ARGS) || exit 1; \
	done

# Polls behind a CDN: nginx as the origin and nginx with proxy_cache as the CDN, 1,000 pollers,
# today's polls against the ones before them, with and without the cache (bench/poll).
# BENCH_ARGS="--pollers 200 --seconds 30" for a quick run.
# Updates of large archives: content-defined chunks against the changed bytes, whole files,
# casync with the same chunk sizes, and a launcher built before chunks (OLD_COMMIT) updating
# from the chunked mirror; then the second patch shape (two 40 MB archives with scattered edits,
# insertions, a cut and an append), with what other average chunk sizes would fetch.
# BENCH_ARGS="--mb 100" for a quick run (the second shape keeps its size).
OLD_COMMIT ?= ac83514
.PHONY: bench-delta
bench-delta: bench
	bash bench/setup
	[ -x $(BENCH_BUILD)/old-$(OLD_COMMIT)/qvlauncher ] || \
	  bash bench/delta/old-launcher.sh $(OLD_COMMIT) $(BENCH_BUILD)/old-$(OLD_COMMIT)/qvlauncher
	OLD_LAUNCHER=$(BENCH_BUILD)/old-$(OLD_COMMIT)/qvlauncher bash bench/delta/run.sh $(BENCH_ARGS)
	bash bench/delta/run.sh --shape scattered $(BENCH_ARGS)

# The release files at work: install and verify with dist/'s Linux launcher against the bench
# build's and against dist/'s Windows launcher under Wine (run make dist first).
# BENCH_ARGS="--mb 100 --rounds 3" for a quick run.
.PHONY: bench-dist
bench-dist: bench
	bash bench/dist/run.sh $(BENCH_ARGS)

# The release launcher in Debian systems made by debootstrap (cached in QV_REACH_CACHE): a
# desktop with WebKitGTK 4.1, one with 4.0 only, one without a web view, a bare server
# (scripts/test-reach). Builds dist/ first unless it is newer than the last commit; needs root.
# QV_REACH_CASES="a d" for some cases, QV_REACH_DEV=1 adds a system with today's libraries.
.PHONY: test-reach
test-reach:
	bash scripts/test-reach

.PHONY: bench-poll
bench-poll: bench
	bash bench/setup
	$(BENCH_BUILD)/bench/poll/bench_poll $(BENCH_ARGS)

# The crash test of the test build with many more kills than `make test` makes.
CRASH_ROUNDS ?= 500
bench-crash: build
	QV_CRASH_ROUNDS=$(CRASH_ROUNDS) $(BUILD)/core/updater/updater_crash_test

# The Windows x64 build (MinGW-w64) and its tests under Wine, in a throwaway Wine prefix.
# scripts/setup-windows builds the cross libraries once into QV_WIN_CACHE.
WIN_BUILD ?= build/win
QV_WIN_CACHE ?= /var/cache/qvlauncher-win
export QV_WIN_CACHE
.PHONY: setup-windows build-windows test-windows
setup-windows:
	bash scripts/setup-windows

# Without debug information: the statically linked test programs stay small and link quickly.
build-windows: setup setup-windows
	cmake -S . -B $(WIN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE= \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-x86_64.cmake \
	  -DQV_WIN_DEPS=$(QV_WIN_CACHE)/prefix $(LAUNCHER_FLAGS)
	cmake --build $(WIN_BUILD) -j $(JOBS)

# Wine in a throwaway prefix, quiet, without a display (nothing may open a window) and without
# the Mono, Gecko and menu-builder helpers that would ask to be installed; a program that
# crashes ends there rather than waiting in the debugger. A test program that ran every case
# but whose Wine process did not end (seen once with platform_test beside other Wine programs)
# is run once more rather than failing the run.
WIN_PREFIX := $(CURDIR)/$(WIN_BUILD)/wineprefix
WINE_ENV := env -u DISPLAY -u WAYLAND_DISPLAY WINEPREFIX=$(WIN_PREFIX) WINEDEBUG=-all \
  WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe,winedbg.exe="
test-windows: build-windows
	rm -rf $(WIN_PREFIX)
	$(WINE_ENV) wineboot -i
	$(WINE_ENV) WINEPREFIX=$(WIN_PREFIX)/display-prefix wineboot -i
	$(WINE_ENV) WINEPREFIX=$(WIN_PREFIX)/display-prefix wineserver -k || true
	$(WINE_ENV) ctest --test-dir $(WIN_BUILD) --output-on-failure -j $(JOBS) --repeat after-timeout:2; \
	  rc=$$?; $(WINE_ENV) wineserver -k || true; exit $$rc

# libFuzzer targets of every parser of outside input, built with clang under ASan and UBSan in
# a build folder of their own; each runs FUZZ_SECONDS over its seeds, kept findings and the
# corpus it grew before (build/fuzz/fuzz-corpus); new findings land in build/fuzz/fuzz-findings.
FUZZ_BUILD ?= build/fuzz
FUZZ_SECONDS ?= 10
FUZZ_CC ?= clang-16
FUZZ_CXX ?= clang++-16
fuzz-build: setup
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
	  -DCMAKE_C_FLAGS_DEBUG="-O1 -g" -DQV_FUZZ=ON \
	  -DQV_TESTS=OFF -DCMAKE_C_COMPILER=$(FUZZ_CC) -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) $(LAUNCHER_FLAGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target qv_fuzz

fuzz: fuzz-build
	bash testing/fuzz/run $(FUZZ_BUILD) $(FUZZ_SECONDS)

# The short run of every target that CI makes: a fixed seed and count, so a pass can be repeated.
fuzz-smoke:
	$(MAKE) fuzz FUZZ_SECONDS=30 FUZZ_ARGS="-seed=1 -runs=10000"
