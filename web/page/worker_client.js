// Talking to the worker: the requests sent and their replies. The worker
// runs from the page's own text: a page opened from disk may not load a
// worker script by its path. Each file opened gets a worker of its own, so
// that all the memory the one before held is given back at once; the next
// one is started ahead, while the page waits for its user.
"use strict";

const WORKER_SOURCE = URL.createObjectURL(new Blob([$("worker-source").textContent], { type: "text/javascript" }));

// What the worker says besides its replies: how far an open has come, and
// that it stopped working. Set by the page's wiring.
const workerEvents = { progress: () => {}, broken: () => {} };

// The test hook's ways in (see songconvTest in main.js): changes made to
// each request before it is sent, and listeners to every reply.
const workerWatch = { requestChanges: [], replyListeners: [] };

let worker = null;
let spareWorker = null;
let nextId = 1;
const pending = new Map();

function makeWorker() {
  const made = new Worker(WORKER_SOURCE);
  made.onmessage = (event) => {
    if (made !== worker) return;
    for (const listener of workerWatch.replyListeners) listener(event.data);
    takeReply(event.data);
  };
  made.onerror = () => made === worker && workerEvents.broken();
  return made;
}

// Ends the worker in use (its requests fail) and takes the spare one.
function freshWorker() {
  if (worker) worker.terminate();
  for (const waiting of pending.values()) waiting.reject(new Error("the worker was replaced"));
  pending.clear();
  worker = spareWorker || makeWorker();
  spareWorker = null;
  setTimeout(() => {
    if (!spareWorker) spareWorker = makeWorker();
  }, 1000);
}

// Sends a request to the worker; the promise settles with its reply.
function ask(request) {
  const id = nextId++;
  request.id = id;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject });
    for (const change of workerWatch.requestChanges) change(request);
    worker.postMessage(request);
  });
}

function takeReply(reply) {
  if (reply.type === "progress") return workerEvents.progress(reply);
  const waiting = pending.get(reply.id);
  if (!waiting) return;
  pending.delete(reply.id);
  if (reply.type === "failed") {
    const error = new Error(reply.reason);
    error.code = reply.code;
    waiting.reject(error);
  } else waiting.resolve(reply);
}

// Asks a worker of its own for a save, so that the shown list's search and
// paging never wait on it: it takes file (refused unless its bytes still
// have the fingerprint of what was opened), answers request, and ends. The
// promise settles with the save's reply.
function askSaver(file, fingerprint, request) {
  const saver = new Worker(WORKER_SOURCE);
  const steps = [{ type: "attach", file, fingerprint, id: 1 }, { ...request, id: 2 }];
  for (const step of steps) for (const change of workerWatch.requestChanges) change(step);
  return new Promise((resolve, reject) => {
    const end = (settle, value) => {
      saver.terminate();
      settle(value);
    };
    saver.onmessage = (event) => {
      const reply = event.data;
      if (reply.type === "progress") return;
      for (const listener of workerWatch.replyListeners) listener(reply);
      if (reply.type === "failed") {
        const error = new Error(reply.reason);
        error.code = reply.code;
        end(reject, error);
      } else if (reply.id === 1) saver.postMessage(steps[1]);
      else end(resolve, reply);
    };
    saver.onerror = () => end(reject, new Error("the saving worker stopped"));
    saver.postMessage(steps[0]);
  });
}
