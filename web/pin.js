// The PIN dialog: a PIN is tried with the server before it is kept, a refused one is
// dropped, and a lockout shows how long it lasts, counting down, before the dialog returns.

import { PIN_KEY, currentPIN, getHeaders, setPIN } from './api.js';
import { hideModal, isOpen, showModal } from './dialogs.js';
import { elements, removeStored, writeStored } from './ui.js';

let unlocked = function () {};
let lockTimer = null;
let lockedUntil = 0;

export function onUnlocked(handler) {
    unlocked = handler;
}

function showTriesLeft(triesLeft) {
    const tries = document.getElementById('pinTries');
    if (triesLeft === null || triesLeft === undefined) {
        tries.classList.add('hidden');
        return;
    }
    tries.textContent = triesLeft === 1 ? '1 try left.' : `${triesLeft} tries left.`;
    tries.classList.remove('hidden');
}

export function openPinDialog(showError, triesLeft) {
    if (showError) {
        elements.pinError.classList.remove('hidden');
        showTriesLeft(triesLeft);
    }
    showModal(elements.pinModal);
}

// A refused request (401): the PIN it carried is wrong and is forgotten. A request that
// carried none only asks for one: no error line, no count of tries.
export function pinRefused(refusal) {
    const sent = currentPIN() !== '';
    if (sent) {
        setPIN('');
        removeStored(PIN_KEY);
    }
    openPinDialog(sent, refusal.triesLeft);
}

function lockText(seconds) {
    if (seconds >= 60) {
        const minutes = Math.ceil(seconds / 60);
        return `Too many wrong PINs, try again in ${minutes} minute${minutes === 1 ? '' : 's'}`;
    }
    return `Too many wrong PINs, try again in ${seconds} second${seconds === 1 ? '' : 's'}`;
}

function setFormLocked(locked) {
    elements.pinInput.disabled = locked;
    elements.pinForm.querySelector('button[type="submit"]').disabled = locked;
}

// A lockout (429): the dialog says so and counts down from Retry-After; when the time is
// up the dialog takes PINs again, or, with a PIN still held, the page loads again.
export function lockedOut(retryAfter) {
    const line = document.getElementById('pinLockout');
    elements.pinError.classList.add('hidden');
    showTriesLeft(null);
    clearInterval(lockTimer);
    if (retryAfter === null || retryAfter === undefined) {
        line.textContent = 'Too many wrong PINs, try again later';
        line.classList.remove('hidden');
        showModal(elements.pinModal);
        return;
    }
    lockedUntil = Date.now() + retryAfter * 1000;
    setFormLocked(true);
    const tick = function () {
        const left = Math.ceil((lockedUntil - Date.now()) / 1000);
        if (left > 0) {
            line.textContent = lockText(left);
            return;
        }
        clearInterval(lockTimer);
        lockTimer = null;
        line.classList.add('hidden');
        setFormLocked(false);
        if (currentPIN()) {
            hideModal(elements.pinModal);
            unlocked();
        } else {
            elements.pinInput.focus();
        }
    };
    tick();
    line.classList.remove('hidden');
    lockTimer = setInterval(tick, 1000);
    if (!isOpen(elements.pinModal)) {
        showModal(elements.pinModal);
    }
}

function headerNumber(response, name) {
    const value = parseInt(response.headers.get(name) || '', 10);
    return isNaN(value) ? null : value;
}

async function submitPIN(event) {
    event.preventDefault();
    const value = elements.pinInput.value.trim();
    if (!value || lockTimer) {
        return;
    }
    let response;
    let reply;
    try {
        response = await fetch('/api/pin', {
            method: 'POST',
            headers: Object.assign(getHeaders(), { 'Content-Type': 'application/json' }),
            body: JSON.stringify({ pin: value })
        });
        if (response.status === 429) {
            lockedOut(headerNumber(response, 'Retry-After'));
            return;
        }
        reply = await response.json();
    } catch (err) {
        elements.pinError.classList.remove('hidden');
        return;
    }
    if (!reply || reply.valid !== true) {
        elements.pinError.classList.remove('hidden');
        const triesLeft = headerNumber(response, 'X-PIN-Tries-Left');
        showTriesLeft(triesLeft);
        if (triesLeft === 0) {
            lockedOut(headerNumber(response, 'Retry-After'));
        } else {
            elements.pinInput.select();
        }
        return;
    }
    setPIN(value);
    writeStored(PIN_KEY, value);
    elements.pinError.classList.add('hidden');
    showTriesLeft(null);
    hideModal(elements.pinModal);
    unlocked();
}

export function bindPinDialog() {
    elements.pinForm.addEventListener('submit', submitPIN);
}
