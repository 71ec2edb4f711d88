# The two commands of the README; each installs what is missing, configures and builds.
BUILD ?= build
JOBS ?= $(shell nproc)
WERROR ?= 0
SANITIZE ?= 0

ifeq ($(SANITIZE),1)
BUILD := $(BUILD)-sanitize
# Also for the test discovery that runs at build time.
export ASAN_OPTIONS = detect_leaks=1:strict_init_order=1
export LSAN_OPTIONS = suppressions=$(CURDIR)/tests/sanitizer/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS = print_stacktrace=1:halt_on_error=1
endif

CMAKE_FLAGS = -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFOLDERSHOW_WERROR=$(WERROR) -DFOLDERSHOW_SANITIZE=$(SANITIZE)

# The Debian package: an optimised build of its own, without tests.
PACKAGE_BUILD ?= build-package

.PHONY: deps configure build run test bench package clean format check-format tidy

deps:
	scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/app/foldershow

test: build
	ctest --test-dir $(BUILD) --no-tests=error --output-on-failure -j $(JOBS)

bench: build
	bench/run $(BUILD)

package: deps
	cmake -S . -B $(PACKAGE_BUILD) -DCMAKE_BUILD_TYPE=Release -DFOLDERSHOW_WERROR=$(WERROR) \
	  -DFOLDERSHOW_TESTS=OFF -DFOLDERSHOW_BENCH=OFF
	cmake --build $(PACKAGE_BUILD) -j $(JOBS)
	cd $(PACKAGE_BUILD) && cpack -G DEB

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

# Fails, naming them, when tracked C++ files are off .clang-format; `make
# format` mends them.
check-format: deps
	@off=$$(git ls-files -z '*.cpp' '*.h' | xargs -0 -r -n 1 -P $(JOBS) sh -c \
	  'clang-format --dry-run --Werror "$$0" >/dev/null 2>&1 || printf "%s\n" "$$0"' | sort); \
	if [ -n "$$off" ]; then \
	  echo "check-format: off .clang-format (make format mends them):"; echo "$$off"; exit 1; \
	fi; \
	echo "check-format: every tracked C++ file is formatted"

# clang-tidy with .clang-tidy over the program's own translation units, as
# the build compiles them: not the tests, the test doubles, the benchmarks or
# generated code. The compiler's own warnings are the build's business (GCC,
# as errors in CI): clang's differ, so here they are not errors.
TIDY_SOURCES = '^$(CURDIR)/(app|media|slideshow|music|platform/(?!fake/))'
tidy: build
	run-clang-tidy -p $(BUILD) -j $(JOBS) -quiet -extra-arg=-Wno-error $(TIDY_SOURCES)

clean:
	rm -rf build build-sanitize $(PACKAGE_BUILD)
