/*
 * Keeps the listeners of each exact message class under one mutex and calls them synchronously.
 * Subscriptions are shared records with an Active flag, so SendMessage can copy a class's list,
 * drop the lock, and still notice an Unsubscribe made during the send. Because no listener runs
 * while the lock is held, a listener may subscribe or unsubscribe without deadlocking.
 */
#include "framework/messages.h"

#include <algorithm>

#include "framework/exceptions.h"

TMessageBase::~TMessageBase() = default;

TMessageManager& TMessageManager::DefaultManager() {
    static TMessageManager manager;
    return manager;
}

int TMessageManager::SubscribeToMessage(std::type_index AMessageClass, TMessageListener AListener) {
    if (!AListener) throw EArgumentException("Message listener is not assigned");
    std::lock_guard<std::mutex> guard(FLock);
    // Ids are taken under the lock, so two concurrent subscribers never receive the same one.
    const int id = FNextId++;
    FListeners[AMessageClass].push_back(std::make_shared<TSubscription>(TSubscription{id, std::move(AListener)}));
    return id;
}

void TMessageManager::Unsubscribe(std::type_index AMessageClass, int AId) {
    std::shared_ptr<TSubscription> removed;  // its listener is released outside the lock
    std::lock_guard<std::mutex> guard(FLock);
    auto it = FListeners.find(AMessageClass);
    if (it == FListeners.end()) return;
    auto& list = it->second;
    auto found = std::find_if(list.begin(), list.end(), [&](const auto& s) { return s->Id == AId; });
    if (found == list.end()) return;
    (*found)->Active = false;
    removed = std::move(*found);
    list.erase(found);
}

void TMessageManager::SendMessage(TObject* ASender, const TMessageBase& AMessage) {
    std::vector<std::shared_ptr<TSubscription>> snapshot;
    {
        std::lock_guard<std::mutex> guard(FLock);
        // The lookup uses the dynamic type, so a message of a subclass does not reach the
        // listeners of its base class.
        auto it = FListeners.find(std::type_index(typeid(AMessage)));
        if (it == FListeners.end()) return;
        // Copying the shared pointers keeps every record alive even if it is unsubscribed during
        // the loop.
        snapshot = it->second;
    }
    for (const auto& subscription : snapshot) {
        {
            std::lock_guard<std::mutex> guard(FLock);
            if (!subscription->Active) continue;
        }
        subscription->Listener(ASender, AMessage);
    }
}

int TMessageManager::SubscriberCount(std::type_index AMessageClass) const {
    std::lock_guard<std::mutex> guard(FLock);
    auto it = FListeners.find(AMessageClass);
    return it == FListeners.end() ? 0 : static_cast<int>(it->second.size());
}
