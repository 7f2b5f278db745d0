// The cards of a list of any length: only the rows on screen, and a margin of rows above
// and below them, are in the page. Every row has the height of the tallest card met so far
// in this view, and padding above and below the rendered rows stands for the others, so
// that the page scrolls as if every card were there. The grid's columns follow the
// container's width, as its style lays them out.

import { elements } from './ui.js';

// Rows kept in the page beyond each edge of the screen: enough that Tab and a quick flick
// find the next cards already there, few enough that building them stays quick.
const MARGIN_ROWS = 2;
// Rows built before anything is measured.
const FIRST_ROWS = 4;
// A list this short is built whole: it costs little, and the page's own find and every
// card stay at hand.
const WHOLE_UP_TO = 100;

const view = {
    count: 0,
    build: null,
    // The rendered cards by position, positions first (inclusive) to last (exclusive).
    cards: new Map(),
    first: 0,
    last: 0,
    columns: 1,
    rowHeight: 0,
    gap: 0,
    layoutKey: '',
    // Whether the container's width may have changed since the layout was read.
    resized: true,
    pending: false,
    checking: false
};

// Shows count cards in place of those shown before; build(i) makes the card at position i
// when it comes into the rendered rows.
export function showCards(count, build) {
    const container = elements.itemContainer;
    view.count = count;
    view.build = build;
    view.cards.clear();
    view.first = 0;
    view.last = 0;
    container.textContent = '';
    if (count === 0) {
        container.removeAttribute('role');
        container.style.paddingTop = '';
        container.style.paddingBottom = '';
        return;
    }
    container.setAttribute('role', 'list');
    update();
}

// The cards in the page, with their positions.
export function renderedCards() {
    return Array.from(view.cards.entries());
}

// The columns and gaps the style gives the container now, read again after a resize or a
// change of view (reading them costs a layout).
function readLayout() {
    const className = elements.itemContainer.className;
    if (!view.resized && view.layoutKey.startsWith(className + ' ')) {
        return;
    }
    view.resized = false;
    const style = getComputedStyle(elements.itemContainer);
    const tracks = style.display === 'grid' ?
        style.gridTemplateColumns.split(' ').filter(Boolean).length : 1;
    const gap = parseFloat(style.rowGap) || 0;
    const key = elements.itemContainer.className + ' ' + tracks + ' ' + gap + ' ' +
        elements.itemContainer.clientWidth;
    if (key !== view.layoutKey) {
        view.layoutKey = key;
        view.columns = Math.max(tracks, 1);
        view.gap = gap;
        view.rowHeight = 0;
        elements.itemContainer.style.removeProperty('--row-height');
    }
}

// The rows from first to last (exclusive) should be in the page.
function wantedRows() {
    const rows = Math.ceil(view.count / view.columns);
    if (view.count <= WHOLE_UP_TO) {
        return [0, rows];
    }
    if (view.rowHeight === 0) {
        return [0, Math.min(rows, FIRST_ROWS)];
    }
    const pitch = view.rowHeight + view.gap;
    const top = elements.itemContainer.getBoundingClientRect().top;
    const firstSeen = Math.floor(Math.max(0, -top) / pitch);
    const lastSeen = Math.ceil(Math.max(0, window.innerHeight - top) / pitch);
    return [Math.max(0, Math.min(firstSeen, rows) - MARGIN_ROWS),
        Math.min(rows, lastSeen + MARGIN_ROWS)];
}

// Takes the tallest rendered card as every row's height when it is taller than the rows.
function measure() {
    let tallest = view.rowHeight;
    view.cards.forEach(function (card) {
        const borders = card.offsetHeight - card.clientHeight;
        tallest = Math.max(tallest, card.scrollHeight + borders);
    });
    if (tallest > view.rowHeight) {
        view.rowHeight = tallest;
        elements.itemContainer.style.setProperty('--row-height', tallest + 'px');
        return true;
    }
    return false;
}

function place(first, last) {
    const container = elements.itemContainer;
    view.cards.forEach(function (card, i) {
        if (i < first || i >= last) {
            card.remove();
            view.cards.delete(i);
        }
    });
    const keptFirst = view.cards.size > 0 ? Math.max(first, view.first) : last;
    const before = document.createDocumentFragment();
    const after = document.createDocumentFragment();
    for (let i = first; i < last; i++) {
        if (view.cards.has(i)) {
            continue;
        }
        const card = view.build(i);
        card.setAttribute('role', 'listitem');
        card.setAttribute('aria-setsize', String(view.count));
        card.setAttribute('aria-posinset', String(i + 1));
        view.cards.set(i, card);
        (i < keptFirst ? before : after).appendChild(card);
    }
    container.insertBefore(before, container.firstChild);
    container.appendChild(after);
    view.first = first;
    view.last = last;
}

function update() {
    view.pending = false;
    if (view.count === 0) {
        return;
    }
    readLayout();
    if (view.rowHeight > 0) {
        const rows = wantedRows();
        place(rows[0] * view.columns, Math.min(view.count, rows[1] * view.columns));
        // The new cards are measured once the page has laid them out anyway.
        if (!view.checking) {
            view.checking = true;
            setTimeout(function () {
                view.checking = false;
                if (view.count > 0 && measure()) {
                    update();
                }
            }, 0);
        }
    } else {
        for (let round = 0; round < 3; round++) {
            const rows = wantedRows();
            place(rows[0] * view.columns, Math.min(view.count, rows[1] * view.columns));
            if (!measure()) {
                break;
            }
        }
    }
    const pitch = view.rowHeight + view.gap;
    const rows = Math.ceil(view.count / view.columns);
    const container = elements.itemContainer;
    container.style.paddingTop = Math.floor(view.first / view.columns) * pitch + 'px';
    container.style.paddingBottom =
        (rows - Math.ceil(view.last / view.columns)) * pitch + 'px';
}

function scheduleUpdate() {
    if (!view.pending && view.count > 0) {
        view.pending = true;
        window.requestAnimationFrame(update);
    }
}

window.addEventListener('scroll', scheduleUpdate, { passive: true });
window.addEventListener('resize', function () {
    view.resized = true;
    scheduleUpdate();
});
