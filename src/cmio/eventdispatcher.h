// Change notification of the mixed-integer problem model: handlers register
// for an event kind and are called in registration order.
#pragma once
#include <cstdint>

#include "cmio/mem.h"
#include "cmio/ptrarray.h"

// Kind 1: a constraint row changed (bounds, entries or activity). Kind 0 has
// a handler list but is never raised.
enum : int32_t { EVENT_KIND_0 = 0, EVENT_KIND_CONCHANGED = 1 };

struct event {
  int32_t kind;
  void *object;  // for kind 1 the row that changed
};

typedef int32_t (*eventhandler_fn)(const event *ev, void *userdata);

struct eventhandler {
  char *name;  // own copy
  eventhandler_fn callback;
  void *userdata;
};

struct eventdispatcher {
  mem *owner;
  ptrarray *handlers[2];  // by kind, in registration order; handlers not owned
};

int32_t eventdispatcher_create(mem *m, eventdispatcher **out);
void eventdispatcher_free(mem *m, eventdispatcher **pd);
int32_t eventdispatcher_addhandler(eventdispatcher *d, eventhandler *h, int32_t kind);
void eventdispatcher_removehandler(eventdispatcher *d, eventhandler *h, int32_t kind);
int32_t eventdispatcher_fire(eventdispatcher *d, const event *ev);
// Raises kind 1 for row. Inline: the bounds of a column tell every row of it
// on each change, mostly with no handler registered.
inline int32_t eventdispatcher_notifychanged(eventdispatcher *d, void *row) {
  if (d->handlers[EVENT_KIND_CONCHANGED]->count == 0) return 0;
  event ev{EVENT_KIND_CONCHANGED, row};
  return eventdispatcher_fire(d, &ev);
}
int32_t eventdispatcher_numhandlers(const eventdispatcher *d, int32_t kind);
int32_t event_getkind(const event *ev);

int32_t eventhandler_create(mem *m, eventhandler_fn fn, void *userdata, const char *name, eventhandler **out);
void eventhandler_free(mem *m, eventhandler **ph);
eventhandler_fn eventhandler_getcallback(const eventhandler *h);
