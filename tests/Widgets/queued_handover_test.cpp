// A device document built on a thread of the device client and handed to the
// user-interface thread by a queued signal, as the panel's start and the listener do.
//
// Qt is not built for the thread checker, so it cannot see the hand-over inside Qt's event
// queue; the widget test harness tells it. Most of the time the receiving thread also reads
// the event loop's wake-up descriptor, which the checker does see, and that hides a harness
// that tells it nothing. This test takes that away: the user-interface thread delivers the
// call straight from the queue, before its event loop reads the wake-up.
#include "log/log.h"  // before Qt: its `emit` macro would rewrite tavro::log::emit

#include "client/ravenna_device_client.h"
#include "tests/slack.h"

#include <QCoreApplication>
#include <QObject>

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

TEST(QueuedHandOver, ADocumentBuiltOnAnotherThreadAndDeliveredStraightFromTheQueueIsNoRace) {
  ravenna::limits bounds;
  bounds.io_threads = 0;
  CRavennaDeviceClient client("127.0.0.1", "9", bounds);  // never started: only its signal
  QObject receiver;
  std::string seen_name;
  int seen_gain = 0;
  QObject::connect(
      &client, &CRavennaDeviceClient::signalSet, &receiver,
      [&](boost::shared_ptr<const rapidjson::Document> document) {
        seen_name = (*document)["name"].GetString();
        seen_gain = (*document)["gain"].GetInt();
      },
      Qt::QueuedConnection);

  // Relaxed on both sides, so that the flag itself orders nothing for the checker.
  std::atomic<bool> emitted{false};
  std::thread emitter([&] {
    auto document = boost::make_shared<rapidjson::Document>();
    document->Parse(R"({"name": "Studio DAC", "gain": -12})");
    emit client.signalSet(document);
    emitted.store(true, std::memory_order_relaxed);
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(tavro::test::kDeadlineMs);
  while (!emitted.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  const bool emitted_in_time = emitted.load(std::memory_order_relaxed);
  // Delivered straight from the queue, as Qt itself does in places, without the event loop
  // reading its wake-up.
  QCoreApplication::sendPostedEvents(&receiver, QEvent::MetaCall);
  emitter.join();

  ASSERT_TRUE(emitted_in_time) << "the other thread did not emit within " << tavro::test::kDeadlineMs << " ms";
  EXPECT_EQ(seen_name, "Studio DAC");
  EXPECT_EQ(seen_gain, -12);
}

}  // namespace
