// Measures how long the program's interface thread takes to answer, from outside its
// event loop: a window-manager ping (_NET_WM_PING) every 10 ms to the window named in the
// program's timing log, each reply's delay printed as "<CLOCK_MONOTONIC ms at send>
// <delay ms>". A blocked thread answers its queued pings late, so the delays show every
// stall, however the loop's own timers fire. Runs until the log says "done" or the window
// goes away.
//
//   ui_ping <timing log> <output file>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

namespace {

double NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The last value logged for `event`, or empty.
std::string Logged(const char* path, const std::string& event) {
  std::ifstream in(path);
  std::string line, found;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string time, name, value;
    fields >> time >> name >> value;
    if (name == event) found = value.empty() ? "1" : value;
  }
  return found;
}

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
  const xcb_atom_t atom = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(r);
  return atom;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: ui_ping <timing log> <output file>\n");
    return 2;
  }
  const double give_up = NowMs() + 30000;
  std::string id;
  while ((id = Logged(argv[1], "window")).empty()) {
    if (NowMs() > give_up) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const xcb_window_t window = static_cast<xcb_window_t>(std::stoul(id));
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return 1;
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  // The toolkit answers to the root window with StructureNotify (and the redirect only a
  // window manager may select).
  const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
  const xcb_atom_t protocols = Atom(c, "WM_PROTOCOLS"), ping = Atom(c, "_NET_WM_PING");
  std::FILE* out = std::fopen(argv[2], "w");
  if (!out) return 1;

  std::map<uint32_t, double> sent;
  uint32_t serial = 1;
  double next = NowMs(), lastLogCheck = 0;
  for (;;) {
    const double now = NowMs();
    if (now >= next) {
      xcb_client_message_event_t e{};
      e.response_type = XCB_CLIENT_MESSAGE;
      e.format = 32;
      e.window = window;
      e.type = protocols;
      e.data.data32[0] = ping;
      e.data.data32[1] = serial;  // the timestamp field comes back unchanged
      e.data.data32[2] = window;
      xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e));
      xcb_flush(c);
      sent[serial++] = now;
      next += 10;
    }
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
      if ((ev->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
        auto* m = reinterpret_cast<xcb_client_message_event_t*>(ev);
        auto it = m->data.data32[0] == ping ? sent.find(m->data.data32[1]) : sent.end();
        if (it != sent.end()) {
          std::fprintf(out, "%.3f %.3f\n", it->second, NowMs() - it->second);
          sent.erase(it);
        }
      }
      std::free(ev);
    }
    if (xcb_connection_has_error(c)) break;
    if (now - lastLogCheck > 100) {
      lastLogCheck = now;
      if (!Logged(argv[1], "done").empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  // Pings never answered (the program ended) are left out.
  std::fclose(out);
  xcb_disconnect(c);
  return 0;
}
