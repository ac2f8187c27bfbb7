// The headers nearly every test program reads, precompiled once for all of them (see
// vantrel_test_precompiled_headers). Only outside headers: a change to ours never rebuilds it.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
