/*
 * Tests the message manager. Listeners are keyed by the exact message class and run in
 * subscription order, receiving the sender and the message. Subscription ids are distinct and
 * positive. Unsubscribing takes effect at once, even from inside a running send, while a listener
 * added during a send waits for the next send. Unknown ids and unknown classes are ignored on
 * unsubscribe, and a null listener is refused.
 */
#include "framework/messages.h"

#include <gtest/gtest.h>

#include <vector>

#include "framework/exceptions.h"

namespace {

class TOtherMessage : public TMessageBase {};

TEST(MessageManager, DeliversToSubscribersOfTheExactClassInOrder) {
    TMessageManager manager;
    std::vector<int> heard;
    TObject* seenSender = nullptr;
    TObject* seenForm = nullptr;
    const int a = manager.SubscribeToMessage<TScaleChangedMessage>([&](TObject* sender, const TMessageBase& m) {
        seenSender = sender;
        // The listener receives the base reference and casts it to the class it subscribed to.
        seenForm = static_cast<const TScaleChangedMessage&>(m).GetValue();
        heard.push_back(1);
    });
    const int b =
        manager.SubscribeToMessage<TScaleChangedMessage>([&](TObject*, const TMessageBase&) { heard.push_back(2); });
    manager.SubscribeToMessage<TContextResetMessage>([&](TObject*, const TMessageBase&) { heard.push_back(3); });
    EXPECT_NE(a, b);
    EXPECT_GT(a, 0);

    TObject sender, form;
    manager.SendMessage(&sender, TScaleChangedMessage(&form));
    EXPECT_EQ(heard, (std::vector<int>{1, 2}));
    EXPECT_EQ(seenSender, &sender);
    EXPECT_EQ(seenForm, &form);

    heard.clear();
    // TOtherMessage has no subscribers, so only the TContextResetMessage listener is heard.
    manager.SendMessage(nullptr, TOtherMessage());
    manager.SendMessage(nullptr, TContextResetMessage());
    EXPECT_EQ(heard, (std::vector<int>{3}));
}

TEST(MessageManager, UnsubscribeStopsDeliveryAlsoDuringASend) {
    TMessageManager manager;
    std::vector<int> heard;
    int second = 0;
    // The first listener removes the second before it would run, and itself too.
    int first = 0;
    first = manager.SubscribeToMessage<TContextResetMessage>([&](TObject*, const TMessageBase&) {
        heard.push_back(1);
        // The ids are captured by reference, so they hold the values SubscribeToMessage returned
        // before the send.
        manager.Unsubscribe<TContextResetMessage>(second);
        manager.Unsubscribe<TContextResetMessage>(first);
        manager.SubscribeToMessage<TContextResetMessage>([&](TObject*, const TMessageBase&) { heard.push_back(3); });
    });
    second =
        manager.SubscribeToMessage<TContextResetMessage>([&](TObject*, const TMessageBase&) { heard.push_back(2); });
    manager.SendMessage(nullptr, TContextResetMessage());
    EXPECT_EQ(heard, (std::vector<int>{1}));
    manager.SendMessage(nullptr, TContextResetMessage());
    // By the second send, only the listener added during the first send remains.
    EXPECT_EQ(heard, (std::vector<int>{1, 3}));

    manager.Unsubscribe<TContextResetMessage>(12345);  // unknown ids are ignored
    manager.Unsubscribe<TOtherMessage>(1);
    EXPECT_EQ(manager.SubscriberCount(typeid(TContextResetMessage)), 1);
    EXPECT_THROW(manager.SubscribeToMessage<TOtherMessage>(nullptr), EArgumentException);
}

}  // namespace
