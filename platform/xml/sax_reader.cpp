/*
 * Drives an expat parser and turns its C callbacks into SaxHandler calls. ParseXml builds a
 * Session, feeds it the input in chunks until the input ends or Feed returns false, and then asks
 * Result for the outcome. The static callbacks find their Session through expat's user data and
 * share its depth, its pending default namespace and three stop causes: failure_, aborted_ and
 * exception_. The first cause set wins; after it no further event reaches the handler, and a
 * handler exception is thrown again only once expat has returned.
 */
#include "platform/xml/sax_reader.h"

#include <expat.h>

#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace plat::xml {
namespace {

// Separates namespace URI and local name in the names expat reports. A byte
// that is not allowed anywhere in an XML 1.0 document, so it never occurs in
// a URI.
constexpr char kSeparator = '\x01';

// "uri SEP local [SEP prefix]" or "local".
void SplitName(const XML_Char* name, std::string_view& ns, std::string_view& local, std::string_view* prefix = nullptr) {
  std::string_view full(name);
  const size_t at = full.find(kSeparator);
  if (at == std::string_view::npos) {
    ns = {};
    local = full;
  } else {
    ns = full.substr(0, at);
    local = full.substr(at + 1);
  }
  // With prefixes on, "urn:p SEP root SEP p" first gives ns "urn:p"; the rest, "root SEP p", is
  // cut again here into local "root" and prefix "p".
  const size_t second = local.find(kSeparator);
  if (second != std::string_view::npos) {
    if (prefix != nullptr) *prefix = local.substr(second + 1);
    local = local.substr(0, second);
  }
}

class Session {
 public:
  Session(SaxHandler& handler, const SaxOptions& options) : handler_(handler), options_(options) {
    parser_ = XML_ParserCreateNS(options.encoding.empty() ? nullptr : options.encoding.c_str(),
                                 kSeparator);
    if (parser_ == nullptr) throw std::bad_alloc();
    // Expat heeds this only before the first XML_Parse.
    if (options.prefixes) XML_SetReturnNSTriplet(parser_, XML_TRUE);
    XML_SetUserData(parser_, this);
    XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetElementHandler(parser_, &Session::OnStart, &Session::OnEnd);
    XML_SetCharacterDataHandler(parser_, &Session::OnText);
    XML_SetStartNamespaceDeclHandler(parser_, &Session::OnNamespace);
    XML_SetStartDoctypeDeclHandler(parser_, &Session::OnDoctype);
    XML_SetEntityDeclHandler(parser_, &Session::OnEntityDecl);
    XML_SetExternalEntityRefHandler(parser_, &Session::OnExternalEntity);
  }
  ~Session() { XML_ParserFree(parser_); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Feeds one chunk; false once the parse has ended (error or abort).
  bool Feed(const char* data, size_t size, bool final) {
    if (XML_Parse(parser_, data, static_cast<int>(size), final ? XML_TRUE : XML_FALSE) ==
        XML_STATUS_OK) {
      return true;
    }
    // A stop requested by a callback also makes XML_Parse fail, so expat's message is taken only
    // when no cause is recorded yet; it would otherwise hide the real one.
    if (!failure_ && !aborted_ && !exception_) {
      failure_ = std::string(XML_ErrorString(XML_GetErrorCode(parser_))) + " at line " +
                 std::to_string(XML_GetCurrentLineNumber(parser_)) + ", column " +
                 std::to_string(XML_GetCurrentColumnNumber(parser_));
    }
    return false;
  }

  SaxResult Result() {
    if (exception_) std::rethrow_exception(exception_);
    SaxResult result;
    if (aborted_) {
      result.status = SaxResult::kAborted;
    } else if (failure_) {
      result.status = SaxResult::kError;
      result.error = *failure_;
    }
    return result;
  }

 private:
  static Session& Of(void* data) { return *static_cast<Session*>(data); }

  // Expat may still deliver callbacks after XML_StopParser, such as the end of an empty element,
  // so the callbacks that reach the handler test this first.
  bool Stopped() const { return failure_ || aborted_ || exception_; }

  void Fail(std::string cause) {
    if (Stopped()) return;
    failure_ = std::move(cause);
    XML_StopParser(parser_, XML_FALSE);
  }

  // An exception must not unwind through expat's C frames. It is stored here, and Result rethrows
  // it after XML_Parse has returned.
  template <class F>
  void Guard(F&& f) {
    try {
      f();
    } catch (...) {
      exception_ = std::current_exception();
      XML_StopParser(parser_, XML_FALSE);
    }
  }

  static void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** atts) {
    Session& s = Of(data);
    if (s.Stopped()) return;
    if (s.options_.abort != nullptr && s.options_.abort->load()) {
      s.aborted_ = true;
      XML_StopParser(s.parser_, XML_FALSE);
      return;
    }
    // The count includes the element now opening: with maxDepth 256 the 256th open element passes
    // and the 257th fails.
    if (++s.depth_ > s.options_.maxDepth) {
      s.Fail("elements nested deeper than " + std::to_string(s.options_.maxDepth) + " at line " +
             std::to_string(XML_GetCurrentLineNumber(s.parser_)));
      return;
    }
    std::string_view ns, local, prefix;
    SplitName(name, ns, local, &prefix);
    s.attributes_.clear();
    // atts holds names and values in turn and ends with null. The views point into expat's memory,
    // so a handler must copy what it keeps beyond the call.
    for (const XML_Char** a = atts; *a != nullptr; a += 2) {
      SaxAttribute attribute;
      SplitName(a[0], attribute.ns, attribute.local, &attribute.prefix);
      attribute.value = a[1];
      s.attributes_.push_back(attribute);
    }
    std::optional<std::string> defaultNs = std::move(s.pendingDefaultNs_);
    // Moving from an optional leaves it engaged; without the reset the next element would seem to
    // declare a default namespace too.
    s.pendingDefaultNs_.reset();
    s.Guard([&] {
      s.handler_.StartPrefixedElement(ns, local, prefix, s.attributes_, defaultNs ? &*defaultNs : nullptr);
    });
  }

  static void XMLCALL OnEnd(void* data, const XML_Char* name) {
    Session& s = Of(data);
    if (s.Stopped()) return;
    --s.depth_;
    std::string_view ns, local;
    SplitName(name, ns, local);
    s.Guard([&] { s.handler_.EndElement(ns, local); });
  }

  static void XMLCALL OnText(void* data, const XML_Char* text, int length) {
    Session& s = Of(data);
    if (s.Stopped()) return;
    s.Guard([&] { s.handler_.Characters(std::string_view(text, static_cast<size_t>(length))); });
  }

  // Expat calls this before the start callback of the declaring element, so the value waits in
  // pendingDefaultNs_. A null prefix marks the default namespace; xmlns="" comes with a null uri
  // and is kept as an empty string, distinct from no declaration.
  static void XMLCALL OnNamespace(void* data, const XML_Char* prefix, const XML_Char* uri) {
    Session& s = Of(data);
    if (prefix == nullptr) s.pendingDefaultNs_ = uri == nullptr ? "" : uri;
  }

  static void XMLCALL OnDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*,
                                int) {
    Of(data).Fail("document type declarations are not accepted");
  }

  static void XMLCALL OnEntityDecl(void* data, const XML_Char*, int, const XML_Char*, int,
                                   const XML_Char*, const XML_Char*, const XML_Char*,
                                   const XML_Char*) {
    Of(data).Fail("entity declarations are not accepted");
  }

  static int XMLCALL OnExternalEntity(XML_Parser, const XML_Char*, const XML_Char*,
                                      const XML_Char*, const XML_Char*) {
    // This value is zero, which tells expat that the entity was not handled and ends the parse
    // with an error.
    return XML_STATUS_ERROR;
  }

  // Handler and options are held by reference and must outlive the session.
  SaxHandler& handler_;
  const SaxOptions& options_;
  XML_Parser parser_;
  size_t depth_ = 0;
  // Kept between elements to reuse its storage; OnStart clears it before filling it.
  std::vector<SaxAttribute> attributes_;
  std::optional<std::string> pendingDefaultNs_;
  std::optional<std::string> failure_;
  bool aborted_ = false;
  std::exception_ptr exception_;
};

// Keeps each length within the int that XML_Parse takes, whatever the size of the document.
constexpr size_t kChunk = 64 * 1024;

}  // namespace

SaxResult ParseXml(std::string_view document, SaxHandler& handler, const SaxOptions& options) {
  Session session(handler, options);
  size_t pos = 0;
  // The body runs once even for an empty document, so that expat gets a final chunk and reports
  // the missing root. A document of 100000 bytes goes in as 65536 and then 34464 bytes, the second
  // marked final.
  do {
    const size_t n = std::min(kChunk, document.size() - pos);
    const bool final = pos + n == document.size();
    if (!session.Feed(document.data() + pos, n, final)) break;
    pos += n;
  } while (pos < document.size());
  return session.Result();
}

SaxResult ParseXml(const SaxSource& source, SaxHandler& handler, const SaxOptions& options) {
  Session session(handler, options);
  std::vector<char> buffer(kChunk);
  for (;;) {
    const size_t n = source(buffer.data(), buffer.size());
    // A short read does not end the input, only 0 does; the empty final chunk then lets expat
    // detect a truncated document.
    if (!session.Feed(buffer.data(), n, n == 0)) break;
    if (n == 0) break;
  }
  return session.Result();
}

}  // namespace plat::xml
