// Taking turns. Requests run one at a time, in the order they came. Long
// work stops now and then to let newer requests arrive: a view asked for
// while an older one is still running makes the older one stale, and it
// ends at its next stop.
"use strict";

class Stale extends Error {}

const turns = new MessageChannel();
const waiting = [];
turns.port1.onmessage = () => waiting.shift()();

// Lets the messages that came meanwhile in.
function pause() {
  return new Promise((resolve) => {
    waiting.push(resolve);
    turns.port2.postMessage(0);
  });
}

const requests = { latestView: 0, queued: 0 };

// A request has come: it waits its turn.
function arrived(request) {
  if (request.type === "view") requests.latestView = Math.max(requests.latestView, request.id);
  requests.queued++;
}

// A request has been answered.
function answered() {
  requests.queued--;
}

// Whether requests are waiting for their turn.
const requestsWaiting = () => requests.queued > 0;

// A view asked for before the latest one.
function isStale(request) {
  return Boolean(request) && request.type === "view" && request.id < requests.latestView;
}

// A stop in long work: throws Stale when a newer view made request stale.
async function checkpoint(request) {
  await pause();
  if (isStale(request)) throw new Stale();
}
