/*
 * Collects messages in a string through the message callback. Each capture puts back the setting
 * and the innermost pointer it found, so captures must end in reverse order.
 */
#include "common/message_capture.hpp"

namespace quillax {

namespace {

MessageCapture* innermost = nullptr;

}  // namespace

MessageCapture::MessageCapture(std::size_t limit)
    : limit_(limit), outer_(innermost), saved_setting_(current_message_setting()) {
  std::fflush(message_stream());
  set_message_callback(append, this);
  innermost = this;
}

MessageCapture::~MessageCapture() {
  restore_message_setting(saved_setting_);
  innermost = outer_;
}

MessageCapture* MessageCapture::active() { return innermost; }

void MessageCapture::append(const char* data, std::size_t size, void* capture) {
  auto* self = static_cast<MessageCapture*>(capture);
  self->text_.append(data, size);
  if (self->limit_ != 0 && self->text_.size() > self->limit_) {
    // With limit 100 and 120 bytes held, 70 go and 50 stay.
    const std::size_t drop = self->text_.size() - self->limit_ / 2;
    self->text_.erase(0, drop);
    self->dropped_ += drop;
  }
}

std::string MessageCapture::since(std::size_t mark) const {
  if (mark >= size()) return std::string();
  // With 70 bytes dropped, mark 80 starts at 10 and mark 30 at 0.
  const std::size_t from = mark > dropped_ ? mark - dropped_ : 0;
  return text_.substr(from);
}

}  // namespace quillax
