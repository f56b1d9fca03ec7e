#include "sondrel/frame/error.h"

#include <utility>

#include "sondrel/frame/callstate.h"

namespace sondrel {

Error::Error(const std::string& text) : std::runtime_error(text), text_(text) {
  ContextEntry where = current_context();
  source_ = where.source;
  step_ = where.step;
}

Error::Error(const std::string& text, std::string source, int step)
    : std::runtime_error(text), text_(text), source_(std::move(source)), step_(step) {}

void error(const std::string& text) {
  if (!text.empty()) throw Error(text);
}

void raise(const std::string& text) { throw Error(text); }

}  // namespace sondrel
