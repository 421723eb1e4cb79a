"use strict";

// The bridge to the desktop shell: every call goes through the "corvane" message handler and
// comes back as an envelope {ok, value} or {ok: false, error}; events arrive through
// window.__corvaneEvent.
const bridge = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.corvane;

function invoke(command, args = {}) {
  if (!bridge) return Promise.reject({ code: "internal", message: "no desktop bridge" });
  return bridge.postMessage(JSON.stringify({ command, args })).then((reply) => {
    const answer = JSON.parse(reply);
    if (answer.ok) return answer.value;
    throw answer.error;
  });
}

// What the user reads for an error, chosen from its code alone.
const errorTexts = {
  runtime_initializing: "The library is still starting.",
  runtime_closing: "Corvane is closing.",
  internal: "Corvane could not complete this step.",
  leave_request_stale: "The request to leave has changed.",
  settings_system_unavailable: "The desktop is not available right now.",
};

function describeError(error) {
  if (typeof error === "string") return "Invalid request.";
  const code = error && error.code;
  return (errorTexts[code] || "The operation could not be completed.") + (code ? ` (${code})` : "");
}

function showStep(name, text, problem) {
  const list = document.getElementById("startup");
  let row = list.querySelector(`[data-step="${name}"]`);
  if (!row) {
    const term = document.createElement("dt");
    term.textContent = name;
    row = document.createElement("dd");
    row.dataset.step = name;
    list.append(term, row);
  }
  row.textContent = text;
  row.classList.toggle("problem", problem);
}

window.__corvaneEvent = (name, payload) => {
  document.getElementById("no-events").hidden = true;
  const item = document.createElement("li");
  item.textContent = `${name} ${JSON.stringify(payload)}`;
  document.getElementById("events").append(item);
};

async function step(name, command, args) {
  try {
    const value = await invoke(command, args);
    showStep(name, value === null ? "ready" : JSON.stringify(value), false);
    return true;
  } catch (error) {
    showStep(name, describeError(error), true);
    return false;
  }
}

async function start() {
  showStep("page", "loaded", false);
  await step("skills", "skills_snapshot", {});
  await invoke("desktop_interface_ready").catch(() => {});
  const status = document.getElementById("status");
  status.textContent = "Interface ready";
  const runtimeReady = await step("runtime", "ui_contributions", {});
  status.textContent = runtimeReady ? "Ready" : "Runtime unavailable";
}

start().catch(() => invoke("desktop_interface_failed").catch(() => {}));
