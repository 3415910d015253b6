# A thin wrapper over CMake: the two commands of the README and a few for developers.
JOBS    ?= $(shell nproc)
RELEASE := build/release
ASAN    := build/asan
# Looked up when a build starts, after deps may have installed ninja.
GEN      = $(shell command -v ninja >/dev/null 2>&1 && echo -G Ninja)

.PHONY: all deps test play fuzz soak clean release asan install deb serve

all: release

# Every target that builds first installs the Debian packages a fresh machine lacks; with all of
# them present it installs nothing and asks for nothing. NO_DEPS=1 skips the check.
deps:
ifndef NO_DEPS
	@scripts/install-deps.sh
endif

release: deps
	cmake -S . -B $(RELEASE) $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTW_WERROR=ON -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc
	cmake --build $(RELEASE) -j$(JOBS)

# The sanitizer build uses clang, so that both compilers build the tree, and carries the fuzz targets.
asan: deps
	cmake -S . -B $(ASAN) $(GEN) -DCMAKE_BUILD_TYPE=Debug -DTW_WERROR=ON -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DTW_SANITIZE=ON -DTW_FUZZ=ON
	cmake --build $(ASAN) -j$(JOBS)

# Both test runs go ahead whatever the first one finds; the target fails if either did.
test: release asan
	@status=0; \
	ctest --test-dir $(RELEASE) --output-on-failure -j$(JOBS) || status=1; \
	ctest --test-dir $(ASAN) --output-on-failure -j$(JOBS) || status=1; \
	exit $$status

# The demo keeps its players between plays, so a second visit the same day has no turns left;
# make play FRESH=1 lays the demo directory out again first.
play: release
ifdef FRESH
	rm -rf $(RELEASE)/demo
	mkdir -p $(RELEASE)/demo
endif
	cmake --build $(RELEASE) --target play
	@echo "make play FRESH=1 starts the demo afresh: the shipped tables again, no players, new turns."

# The long soak: 16 nodes for 10 minutes, 200 kills, 100 dropped lines.
soak: release
	$(RELEASE)/tests/soak --nodes 16 --seconds 600 --kills 200 --drops 100

# A quick try without a BBS: a telnet listener on 127.0.0.1 (socat) that gives each connection a
# DOOR.SYS and the door on a pty, in a demo game directory under build/release/serve.
SERVE_PORT ?= 2323
serve: release
	data/serve/serve.sh --build $(RELEASE) --port $(SERVE_PORT)

# Longer fuzzing runs than the test run's: FUZZ_SECONDS for each target, with FUZZ_WORKERS
# processes each, in a build of their own: the same sanitizers as the asan build, but optimised
# (-O1, assertions kept), which runs several times as many inputs a second.
FUZZ         := build/fuzz
FUZZ_SECONDS ?= 300
FUZZ_WORKERS ?= 1
fuzz: deps
	cmake -S . -B $(FUZZ) $(GEN) -DCMAKE_BUILD_TYPE=Debug -DTW_WERROR=ON -DCMAKE_CXX_FLAGS=-O1 -DCMAKE_C_FLAGS=-O1 -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DTW_SANITIZE=ON -DTW_FUZZ=ON
	cmake --build $(FUZZ) -j$(JOBS)
	tests/fuzz/run.sh $(FUZZ) $(FUZZ_SECONDS) $(FUZZ_WORKERS)

# make install PREFIX=/usr/local DESTDIR=/tmp/stage
PREFIX  ?= /usr/local
install: release
	DESTDIR=$(DESTDIR) cmake --install $(RELEASE) --prefix $(PREFIX)

# The Debian package, built by CPack into build/deb: a plain Release build as a packager makes it,
# without the tests, the benchmarks or warnings as errors.
DEB := build/deb
deb: deps
	cmake -S . -B $(DEB) $(GEN) -DCMAKE_BUILD_TYPE=Release -DTW_TESTS=OFF -DTW_BENCH=OFF
	cmake --build $(DEB) -j$(JOBS)
	cd $(DEB) && cpack -G DEB

clean:
	rm -rf build
