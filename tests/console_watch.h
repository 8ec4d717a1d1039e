// What the code under test writes to std::cout, from any thread, for a test to wait on: a
// line written just before a state the test must catch (a publish refused with advice
// writes one, then pauses) tells it that the state has been reached. While a watch lives,
// std::cout goes to it alone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <string>

namespace tavro::test {

class ConsoleWatch : private std::streambuf {
 public:
  ConsoleWatch() : previous_(std::cout.rdbuf(this)) {}
  ~ConsoleWatch() override { std::cout.rdbuf(previous_); }
  ConsoleWatch(const ConsoleWatch&) = delete;
  ConsoleWatch& operator=(const ConsoleWatch&) = delete;

  // Waits until the text written so far contains `part`; false when `timeout` passed first.
  bool WaitFor(const std::string& part, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return written_changed_.wait_for(lock, timeout, [&] { return text_.find(part) != std::string::npos; });
  }
  bool Contains(const std::string& part) {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_.find(part) != std::string::npos;
  }

 private:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char one = traits_type::to_char_type(c);
    xsputn(&one, 1);
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      text_.append(s, static_cast<std::size_t>(n));
    }
    written_changed_.notify_all();
    return n;
  }

  std::streambuf* previous_;
  std::mutex mutex_;
  std::condition_variable written_changed_;
  std::string text_;
};

}  // namespace tavro::test
