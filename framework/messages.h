// The message manager: subscribers per message class, called synchronously by SendMessage on the sender's thread
// (the framework's messages are sent on the UI thread).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "framework/component.h"

class TMessageBase {
public:
    virtual ~TMessageBase();
};

// A message carrying one value.
template <typename T>
class TMessage : public TMessageBase {
public:
    explicit TMessage(T AValue) : FValue(std::move(AValue)) {}
    const T& GetValue() const { return FValue; }

private:
    T FValue;
};

// A form's display scale changed; the value is the form.
class TScaleChangedMessage : public TMessage<TObject*> {
public:
    using TMessage<TObject*>::TMessage;
};

// The GPU context was reset and every GPU resource must be created again.
class TContextResetMessage : public TMessageBase {};

using TMessageListener = std::function<void(TObject* ASender, const TMessageBase& AMessage)>;

class TMessageManager {
public:
    static TMessageManager& DefaultManager();

    // Subscribes AListener to messages whose class is exactly AMessageClass; returns an id above 0.
    int SubscribeToMessage(std::type_index AMessageClass, TMessageListener AListener);
    template <typename TMsg>
    int SubscribeToMessage(TMessageListener AListener) {
        return SubscribeToMessage(std::type_index(typeid(TMsg)), std::move(AListener));
    }
    // Unknown ids are ignored. A listener unsubscribed while a message is being sent is not called afterwards.
    void Unsubscribe(std::type_index AMessageClass, int AId);
    template <typename TMsg>
    void Unsubscribe(int AId) {
        Unsubscribe(std::type_index(typeid(TMsg)), AId);
    }

    // Calls the listeners of AMessage's dynamic class in subscription order. Listeners may subscribe and unsubscribe
    // while it runs; those subscribed meanwhile hear the next message.
    void SendMessage(TObject* ASender, const TMessageBase& AMessage);

    int SubscriberCount(std::type_index AMessageClass) const;

private:
    struct TSubscription {
        int Id;
        TMessageListener Listener;
        bool Active = true;
    };

    mutable std::mutex FLock;
    std::unordered_map<std::type_index, std::vector<std::shared_ptr<TSubscription>>> FListeners;
    int FNextId = 1;
};
