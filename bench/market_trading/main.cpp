// The Trading call path against the in-process fake marketplace, gzip on.
//
// GetCategories with the DetailLevel "ReturnAll" for 1,000, 10,000 and
// 30,000 categories (six levels, 30 at the top): the time through the whole
// call path (request, transfer, inflate, parse into objects), the same
// without the fake's own time to build and compress its reply (measured
// apart on the same request), the time per category, the objects of the
// reply's tree, and the peak of heap bytes live on the calling thread (the
// call runs there; the fake answers on its own threads). Then 200 GetItem
// calls, each started from the completion of the one before: the mean time
// per call. Figures are printed against the goals; nothing is asserted.
//
// Each size runs in a process of its own (fake and component included), as
// the category download runs once in the application. glibc adapts its mmap
// and trim thresholds to the large blocks the client and the fake free, and
// a process then runs at one of two speeds (a 10,000 run took 0.06 s or
// 0.12-0.2 s); so the sizes run twice: with glibc's defaults, as the
// application runs, and with both thresholds pinned (mallopt), which gives
// the reader's own cost.
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "marketplace/trading/ebay_trading.h"
#include "marketplace/trading/marketplace_client.h"
#include "marketplace/trading/trading_all.h"
#include "platform/ui/manual_dispatcher.h"
#include "tools/fake-marketplace/fake_marketplace.h"

namespace {

// Heap bytes live on the thread that counts, and their peak.
thread_local bool t_counting = false;
thread_local long long t_live = 0;
thread_local long long t_peak = 0;

void* Allocate(size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  if (t_counting) {
    t_live += static_cast<long long>(malloc_usable_size(p));
    t_peak = std::max(t_peak, t_live);
  }
  return p;
}

void Free(void* p) {
  if (p == nullptr) return;
  if (t_counting) t_live -= static_cast<long long>(malloc_usable_size(p));
  std::free(p);
}

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

size_t ObjectCount(const market::TXWSDLClass& obj) {
  size_t count = 1;
  if (obj.Info()->shape == market::ClassShape::kArray) {
    const auto& list = static_cast<const market::TXWSDLArray&>(obj);
    for (int i = 0; i < list.Count(); ++i) count += ObjectCount(*list.Get(i));
  }
  for (size_t i = 0; i < obj.SlotCount(); ++i) {
    if (const market::TXWSDLClass* element = obj.Slot(i)) count += ObjectCount(*element);
  }
  return count;
}

void Configure(market::TeBayTrading& t, const fake::FakeMarketplace& m) {
  market::TeBaySession* s = t.Session();
  s->SetDevID("BenchDev");
  s->SetAppID("BenchApp");
  s->SetCertID("BenchCert");
  s->SetToken("BenchToken");
  s->SetTradingUrl(m.TradingUrl());
  s->SetEPSURL(m.PictureServiceUrl());
  s->SetSiteID(77);
}

// The fake's own time for the reply of the request it recorded last.
double FakeSeconds(fake::FakeMarketplace& m) {
  const fake::RecordedRequest r = m.Requests().back();
  fake::ServerRequest request;
  request.method = r.method;
  request.path = r.path;
  request.headers = r.headers;
  request.body = r.body;
  const auto start = Clock::now();
  (void)m.Handle(request);
  return Seconds(start);
}

struct CategoryRun {
  double seconds = 0;
  double clientSeconds = 0;
  size_t objects = 0;
  long long peakBytes = 0;
};

CategoryRun Categories(market::TeBayTrading& t, fake::FakeMarketplace& m, int size) {
  m.Control("categories size=" + std::to_string(size) + " depth=6 top=30");
  CategoryRun best;
  for (int round = 0; round < 5; ++round) {
    // The last run's objects and streams go before the count starts.
    t.Clear();
    auto* request = t.GetCategories().Request();
    request->CategorySiteID()->SetValue("77");
    request->DetailLevel()->New()->set_ReturnAll();
    t_live = 0;
    t_peak = 0;
    t_counting = true;
    const auto start = Clock::now();
    const bool ok = t.Call();
    const double seconds = Seconds(start);
    t_counting = false;
    const int count = t.GetCategories().Response()->CategoryArray()->Category()->Count();
    if (!ok || count != size) {
      std::printf("GetCategories of %d failed: %s (%d categories)\n", size, t.Error().EStr.c_str(), count);
      std::exit(1);
    }
    CategoryRun run;
    run.seconds = seconds;
    run.clientSeconds = seconds - FakeSeconds(m);
    run.objects = ObjectCount(*t.GetCategories().Response());
    run.peakBytes = t_peak;
    if (round == 0 || run.seconds < best.seconds) best = run;
  }
  return best;
}

double ChainedGetItems(market::TeBayTrading& t, plat::ManualDispatcher& dispatcher, int calls) {
  int done = 0;
  bool failed = false;
  auto next = [&] {
    auto* request = t.GetItem().Request();
    request->Clear();
    request->ItemID()->SetValue(std::to_string(110020000000ull + static_cast<unsigned>(done % 250)));
    request->DetailLevel()->New()->set_ReturnAll();
    t.Start();
  };
  t.SetOnSuccess([&](market::TeBay&) {
    if (++done < calls) next();
  });
  t.SetOnError([&](market::TeBay& s) {
    std::printf("GetItem failed: %s\n", s.Error().EStr.c_str());
    failed = true;
  });
  const auto start = Clock::now();
  next();
  while (done < calls && !failed) {
    if (dispatcher.pending() == 0) {
      std::this_thread::yield();
      continue;
    }
    dispatcher.drainAll();
  }
  return failed ? -1 : Seconds(start) / calls;
}

// Runs f in a child process; its result (plain numbers) comes back through
// a pipe. Nothing when the child failed.
template <class T, class F>
std::optional<T> InChild(F&& f) {
  std::fflush(stdout);
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return std::nullopt;
  const pid_t pid = fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    close(pipeFds[0]);
    const std::optional<T> result = f();
    std::fflush(stdout);
    const bool written =
        result && write(pipeFds[1], &*result, sizeof(T)) == static_cast<ssize_t>(sizeof(T));
    _exit(written ? 0 : 1);
  }
  close(pipeFds[1]);
  T result{};
  const bool read = ::read(pipeFds[0], &result, sizeof(T)) == static_cast<ssize_t>(sizeof(T));
  close(pipeFds[0]);
  int status = 0;
  const bool ok = waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!ok || !read) return std::nullopt;
  return result;
}

// A fake marketplace and a Trading component on it.
struct Road {
  fake::FakeMarketplace market{7};
  plat::ManualDispatcher dispatcher;
  market::TeBayTrading trading{dispatcher};
  Road() {
    market.Start();
    Configure(trading, market);
  }
  ~Road() { market.Stop(); }
};

// One size; returns the time per category through the call path, in
// microseconds, and the time without the fake in `client`.
struct PerCategory {
  double path = 0;
  double client = 0;
};

PerCategory MeasureCategories(int size, bool pinned) {
  if (pinned) {
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
  }
  Road road;
  const CategoryRun r = Categories(road.trading, road.market, size);
  const double perCategory = r.clientSeconds / size * 1e6;
  std::printf("  %6d categories: %6.3f s call path, %6.3f s without the fake, %5.2f us/category; %7zu objects "
              "(%.1f a category); heap peak %6.1f MB (%.0f bytes an object)\n",
              size, r.seconds, r.clientSeconds, perCategory, r.objects, static_cast<double>(r.objects) / size,
              static_cast<double>(r.peakBytes) / 1e6, static_cast<double>(r.peakBytes) / static_cast<double>(r.objects));
  if (size == 30000) {
    std::printf("  goals at 30,000: %.2fx of 1 s, %.2fx of 150 MB\n", r.seconds,
                static_cast<double>(r.peakBytes) / 150e6);
  }
  return {r.seconds / size * 1e6, perCategory};
}

}  // namespace

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, size_t) noexcept { Free(p); }
void operator delete[](void* p, size_t) noexcept { Free(p); }

// Optional arguments: other category counts to measure.
int main(int argc, char** argv) {
  std::vector<int> sizes = {1000, 10000, 30000};
  if (argc > 1) sizes.clear();
  for (int i = 1; i < argc; ++i) sizes.push_back(std::clamp(std::atoi(argv[i]), 1, 100000));
  market::StartMarketplaceClient();

  bool ok = true;
  for (bool pinned : {false, true}) {
    std::printf("GetCategories with ReturnAll (six levels, 30 at the top; best of 5; gzip on; a process a size; %s)\n",
                pinned ? "mmap and trim thresholds pinned" : "glibc's default thresholds");
    std::optional<PerCategory> first;
    double worstPath = 0;
    double worstClient = 0;
    for (int size : sizes) {
      const auto cost =
          InChild<PerCategory>([size, pinned] { return std::optional(MeasureCategories(size, pinned)); });
      ok = ok && cost.has_value();
      if (!cost) continue;
      if (!first) first = cost;
      worstPath = std::max(worstPath, cost->path / first->path);
      worstClient = std::max(worstClient, cost->client / first->client);
    }
    std::printf("  cost per category, most against the first size: %.2fx through the call path, %.2fx without the "
                "fake (goal: within 1.5x)\n", worstPath, worstClient);
  }
  const auto mean = InChild<double>([] {
    Road road;
    const int calls = 200;
    const double seconds = ChainedGetItems(road.trading, road.dispatcher, calls);
    return seconds < 0 ? std::nullopt : std::optional(seconds);
  });
  if (mean) {
    std::printf("GetItem, 200 calls chained from OnSuccess: %.2f ms a call (goal < 20 ms: %.2fx)\n", *mean * 1e3,
                *mean * 1e3 / 20);
  }
  return ok && mean ? 0 : 1;
}
