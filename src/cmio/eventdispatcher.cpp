/*
 * Delivers model change events to callbacks held in two lists, one for kind 1 and one for all
 * other kind values. Firing walks the matching list and hands each handler its own userdata; the
 * first nonzero status ends the walk and goes back to the caller, so later handlers are not told.
 * Handler records are created and freed apart from the dispatcher, so one must leave its list
 * before it is freed.
 */
#include "cmio/eventdispatcher.h"

#include <cstring>

int32_t eventdispatcher_create(mem *m, eventdispatcher **out) {
  // The record reaches the caller before its lists exist, so a failed list allocation still leaves
  // it for the caller to release.
  auto *d = static_cast<eventdispatcher *>(sysenv_calloc(m->sys, __FILE__, __LINE__, 1, sizeof(eventdispatcher)));
  *out = d;
  if (!d) return 1;
  d->owner = m;
  if (ptrarray_create(m, &d->handlers[0])) return 1;
  return ptrarray_create(m, &d->handlers[1]);
}

void eventdispatcher_free(mem *m, eventdispatcher **pd) {
  if (!pd || !*pd) return;
  ptrarray_free(m, &(*pd)->handlers[0]);
  ptrarray_free(m, &(*pd)->handlers[1]);
  sysenv_free(m->sys, __FILE__, __LINE__, *pd);
  *pd = nullptr;
}

int32_t eventdispatcher_addhandler(eventdispatcher *d, eventhandler *h, int32_t kind) {
  return ptrarray_push(d->handlers[kind == 1 ? 1 : 0], h);
}

void eventdispatcher_removehandler(eventdispatcher *d, eventhandler *h, int32_t kind) {
  ptrarray_removeptr(d->handlers[kind == 1 ? 1 : 0], h);
}

int32_t eventdispatcher_fire(eventdispatcher *d, const event *ev) {
  const ptrarray *list = d->handlers[ev->kind == 1 ? 1 : 0];
  for (int32_t i = 0; i < list->count; i++) {
    auto *h = static_cast<eventhandler *>(list->entries[i]);
    int32_t st = h->callback(ev, h->userdata);
    if (st) return st;
  }
  return 0;
}

int32_t eventdispatcher_numhandlers(const eventdispatcher *d, int32_t kind) {
  return d->handlers[kind == 1 ? 1 : 0]->count;
}

int32_t event_getkind(const event *ev) { return ev->kind; }

int32_t eventhandler_create(mem *m, eventhandler_fn fn, void *userdata, const char *name, eventhandler **out) {
  auto *h = static_cast<eventhandler *>(sysenv_calloc(m->sys, __FILE__, __LINE__, 1, sizeof(eventhandler)));
  *out = nullptr;
  if (!h) return 1;
  // A null name is stored as an empty string, with n = 1 for the terminator.
  size_t n = std::strlen(name ? name : "") + 1;
  h->name = static_cast<char *>(sysenv_alloc(m->sys, __FILE__, __LINE__, n, 1));
  if (!h->name) {
    sysenv_free(m->sys, __FILE__, __LINE__, h);
    return 1;
  }
  std::memcpy(h->name, name ? name : "", n);
  h->callback = fn;
  h->userdata = userdata;
  *out = h;
  return 0;
}

void eventhandler_free(mem *m, eventhandler **ph) {
  if (!ph || !*ph) return;
  sysenv_free(m->sys, __FILE__, __LINE__, (*ph)->name);
  sysenv_free(m->sys, __FILE__, __LINE__, *ph);
  *ph = nullptr;
}

eventhandler_fn eventhandler_getcallback(const eventhandler *h) { return h->callback; }
