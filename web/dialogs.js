// Opening and closing dialogs: an open dialog takes the focus, keeps Tab inside itself,
// closes on Escape when it may be closed, and hands the focus back when it closes.

import { t } from './i18n.js';

const FOCUSABLE = 'a[href], button:not([disabled]), input:not([disabled]), ' +
    'select:not([disabled]), textarea:not([disabled]), iframe, audio[controls], ' +
    'video[controls], [tabindex]:not([tabindex="-1"])';

// Open dialogs, the latest last, each with what to do on Escape and where focus was.
const open = [];

function isShown(modal) {
    return !modal.classList.contains('hidden');
}

function focusables(modal) {
    return Array.from(modal.querySelectorAll(FOCUSABLE)).filter(function (el) {
        return el.getClientRects().length > 0;
    });
}

// The dialog on top: the last in the document among those open, as the later covers the
// earlier.
function topDialog() {
    let top = null;
    open.forEach(function (entry) {
        if (!top || (top.modal.compareDocumentPosition(entry.modal) &
            Node.DOCUMENT_POSITION_FOLLOWING)) {
            top = entry;
        }
    });
    return top;
}

// onEscape: what Escape does (usually close); none means the dialog cannot be left.
export function showModal(modal, onEscape) {
    if (isShown(modal)) {
        return;
    }
    open.push({ modal: modal, onEscape: onEscape || null, returnTo: document.activeElement });
    modal.classList.remove('hidden');
    const target = modal.querySelector('[autofocus]') || focusables(modal)[0] ||
        modal.querySelector('.modal-content');
    if (target) {
        target.focus({ preventScroll: true });
    }
}

export function hideModal(modal) {
    if (!isShown(modal)) {
        return;
    }
    modal.classList.add('hidden');
    const index = open.findIndex(function (entry) {
        return entry.modal === modal;
    });
    if (index < 0) {
        return;
    }
    const entry = open.splice(index, 1)[0];
    const top = topDialog();
    if (top) {
        const first = focusables(top.modal)[0];
        if (first && !top.modal.contains(document.activeElement)) {
            first.focus({ preventScroll: true });
        }
    } else if (entry.returnTo && document.contains(entry.returnTo) &&
        typeof entry.returnTo.focus === 'function') {
        entry.returnTo.focus({ preventScroll: true });
    }
}

export function isOpen(modal) {
    return isShown(modal);
}

function trapKeys(event) {
    const top = topDialog();
    if (!top) {
        return;
    }
    if (event.key === 'Escape') {
        if (top.onEscape) {
            event.preventDefault();
            top.onEscape();
        }
        return;
    }
    if (event.key !== 'Tab') {
        return;
    }
    const items = focusables(top.modal);
    if (items.length === 0) {
        event.preventDefault();
        return;
    }
    const first = items[0];
    const last = items[items.length - 1];
    const inside = top.modal.contains(document.activeElement);
    if (event.shiftKey && (document.activeElement === first || !inside)) {
        event.preventDefault();
        last.focus();
    } else if (!event.shiftKey && (document.activeElement === last || !inside)) {
        event.preventDefault();
        first.focus();
    }
}

export function bindDialogKeys() {
    document.addEventListener('keydown', trapKeys);
}

// Closes a dialog through its close button and its backdrop.
export function bindClosers(modal, closeButton, close) {
    closeButton.addEventListener('click', close);
    modal.querySelector('.modal-backdrop').addEventListener('click', close);
}

// Asks a question in the choice dialog; resolves with the value of the button picked, or
// null when the dialog is dismissed (Escape, the backdrop, Cancel).
export function askChoice(title, text, choices) {
    const modal = document.getElementById('choiceModal');
    document.getElementById('choiceTitle').textContent = title;
    document.getElementById('choiceText').textContent = text;
    const buttons = document.getElementById('choiceButtons');
    buttons.textContent = '';
    return new Promise(function (resolve) {
        const finish = function (value) {
            hideModal(modal);
            resolve(value);
        };
        choices.concat([{ value: null, label: t('common.cancel') }]).forEach(function (choice) {
            const button = document.createElement('button');
            button.type = 'button';
            button.className = 'btn-choice' + (choice.danger ? ' btn-choice-danger' :
                (choice.primary ? ' btn-choice-primary' : ''));
            button.textContent = choice.label;
            button.addEventListener('click', function () {
                finish(choice.value);
            });
            buttons.appendChild(button);
        });
        modal.querySelector('.modal-backdrop').onclick = function () {
            finish(null);
        };
        showModal(modal, function () {
            finish(null);
        });
    });
}

export async function confirmAction(title, text, word) {
    return (await askChoice(title, text, [{ value: true, label: word, danger: true }])) === true;
}
