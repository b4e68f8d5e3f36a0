// A writer that takes the first bytes it is given and refuses the rest, as a full disk or a
// pipe that nobody reads does.
#pragma once

#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/io.h"

namespace testing_support {

class FailingWriter : public base::Writer {
 public:
  // Takes whole writes while they fit in what is left of `takes` bytes; a write that does not
  // fit takes nothing and fails with err.
  explicit FailingWriter(base::Error err, size_t takes = 0) : err_(std::move(err)), left_(takes) {}

  base::IoResult Write(std::string_view data) override {
    if (data.size() > left_) return {0, err_};
    left_ -= data.size();
    return {data.size(), {}};
  }

 private:
  base::Error err_;
  size_t left_;
};

}  // namespace testing_support
