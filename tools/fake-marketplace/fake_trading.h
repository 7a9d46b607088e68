// The Trading replies of the fake marketplace, written from synthetic
// templates in the Trading namespace (never with the client's classes or
// writer): GetItem from the article model, GetCategories from the category
// tree, a minimal Success for every other call of the service and a Failure
// for an unknown call name.
//
// Every reply is "<Call>Response" with Timestamp (the fake's clock), Ack,
// Version 1039 and Build first. Replies also hold elements the client's
// classes do not know (a nested same-name element, a ReturnPolicy with
// children), so that the reader's skipping is exercised.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/fake-marketplace/fake_articles.h"
#include "tools/fake-marketplace/fake_categories.h"

namespace fake {

// The 139 calls of the Trading service at compatibility level 1039, in byte
// order of their names. The fake keeps its own list, so that the client's
// generated list is checked against it rather than against itself.
extern const std::array<std::string_view, 139> kTradingCalls;
bool IsTradingCall(std::string_view call);

// One entry of an Errors list.
struct TradingError {
  std::string shortMessage;  // "": left out
  std::string longMessage;   // "": left out
  std::string code;          // "": left out
  std::string severity = "Error";
  std::string paramValue;    // "": no ErrorParameters
  std::string classification = "RequestError";
};
std::string TradingErrorXml(const TradingError& e);

// Context of one reply.
struct TradingReplyContext {
  int64_t clock = 0;     // seconds since 1970, UTC
  std::string baseUrl;   // "http://127.0.0.1:<port>"
  bool returnAll = false;
  std::string strict;    // "", "business-role" or "measurement": a strict value broken on purpose
};

std::string TradingReply(std::string_view call, std::string_view ack, std::string_view errors,
                         std::string_view inner, int64_t clock);
// The GetItem reply for an id (an article, or the reply a fixture id names).
std::string GetItemReply(std::string_view id, const std::optional<Article>& article, const TradingReplyContext& c);
std::string GetCategoriesReply(const std::vector<Category>& tree, const CategorySettings& settings,
                               const TradingReplyContext& c);
// A minimal Success for a known call, a Failure with an entry for another name.
std::string GenericTradingReply(std::string_view call, const TradingReplyContext& c);
// The reply with its Ack replaced, and an Errors entry after it when given.
std::string WithAck(std::string reply, std::string_view ack, std::optional<TradingError> entry);

}  // namespace fake
