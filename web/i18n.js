// The page's language: its texts come from one table per language (i18n/<code>.js), the
// English one beside it for keys a table lacks. The language is the one picked in the
// page, else the first of the browser's languages that has a table, else English.
// Numbers, sizes and dates are written the way that language writes them.

import en from './i18n/en.js';
import { readStored, removeStored, writeStored } from './ui.js';

// Each language by its own name (escaped: the page's code is ASCII; its words in other
// languages live in the tables), in the order the picker lists them.
export const LANGUAGES = {
    en: 'English',
    de: 'Deutsch',
    fr: 'Fran\u00e7ais',
    es: 'Espa\u00f1ol',
    pt: 'Portugu\u00eas',
    it: 'Italiano',
    ru: '\u0420\u0443\u0441\u0441\u043a\u0438\u0439',
    uk: '\u0423\u043a\u0440\u0430\u0457\u043d\u0441\u044c\u043a\u0430',
    pl: 'Polski',
    tr: 'T\u00fcrk\u00e7e',
    zh: '\u7b80\u4f53\u4e2d\u6587',
    ja: '\u65e5\u672c\u8a9e',
    ko: '\ud55c\uad6d\uc5b4',
    ar: '\u0627\u0644\u0639\u0631\u0628\u064a\u0629'
};

const RIGHT_TO_LEFT = ['ar'];
const LANGUAGE_KEY = 'zent_language';
const SIZE_UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

// The server's own texts that the page knows, by the key of their translation. Any
// other text of the server is shown as it came.
const SERVER_TEXTS = {
    'Path not found': 'server.pathNotFound',
    'Target path not found': 'server.targetNotFound',
    'share not found': 'server.shareNotFound',
    'path is not shared': 'server.notShared',
    'Permission denied': 'server.permissionDenied',
    'access denied: path traversal detected': 'server.traversal',
    'access denied: outside shared folder': 'server.outsideShare',
    'Not a regular file': 'server.notRegularFile',
    'item is a single file, subpath not allowed': 'server.singleFile',
    'Failed to read directory': 'server.folderUnreadable',
    'Too many failed PIN attempts': 'server.tooManyPins',
    'Too many requests from this address at once': 'server.tooManyRequests',
    'Unsharing from another device needs a PIN to be set': 'server.unshareNeedsPin',
    'No files uploaded': 'server.noFiles',
    'Upload destination must be a directory': 'server.targetNotFolder',
    'Upload destination is reached through a link': 'server.targetIsLink',
    'Not enough free space on this computer': 'server.noSpace',
    'Not enough free space on this computer for this file': 'server.noSpaceForFile',
    'The file is larger than this server takes': 'server.tooLarge',
    'Too many unfinished uploads: finish or cancel some first': 'server.tooManyUploads',
    'Upload not found': 'server.uploadNotFound',
    'Checksum mismatch': 'server.checksum',
    'Another request is writing this upload': 'server.uploadBusy',
    'The upload could not be begun': 'server.uploadNotBegun',
    'The upload could not be written': 'server.uploadNotWritten',
    'The upload\'s data is gone': 'server.uploadGone',
    'Invalid name': 'server.invalidName'
};

let code = 'en';
let table = en;
// The tag Intl formats with: the browser's own when it is of the page's language
// (en-GB, pt-PT keep their way of writing dates), else the language's code.
let locale = 'en';
const listeners = [];
// Counts changes of language: a table that arrives after a later choice is not used.
let changes = 0;
// Intl's formatters for the language, by kind and options: a long list writes thousands of
// sizes and dates, and making a formatter costs far more than using one.
let formatters = new Map();

function formatter(Kind, options) {
    const key = Kind.name + JSON.stringify(options || {});
    if (!formatters.has(key)) {
        formatters.set(key, new Kind(Kind === Intl.PluralRules ? code : locale, options));
    }
    return formatters.get(key);
}

function primary(tag) {
    return String(tag).toLowerCase().split(/[-_]/)[0];
}

// The first of the preferred tags with a table, by the whole tag and then by its language
// alone (pt-BR is pt, zh-Hans-CN is zh); English when none has.
function matchLanguage(preferred) {
    for (const tag of preferred) {
        const whole = String(tag).toLowerCase();
        if (Object.hasOwn(LANGUAGES, whole)) {
            return whole;
        }
        if (Object.hasOwn(LANGUAGES, primary(tag))) {
            return primary(tag);
        }
    }
    return 'en';
}

function supported(tag) {
    try {
        return Intl.NumberFormat.supportedLocalesOf([tag]).length > 0;
    } catch (err) {
        return false;
    }
}

function browserLanguages() {
    return navigator.languages && navigator.languages.length ? navigator.languages :
        [navigator.language || 'en'];
}

// The language picked in the page ('' while the browser's is followed).
export function chosenLanguage() {
    return readStored(LANGUAGE_KEY);
}

// Loads the table of a language and makes it the page's; value '' follows the browser.
export async function setLanguage(value) {
    const picked = Object.hasOwn(LANGUAGES, value) ? value : '';
    if (picked) {
        writeStored(LANGUAGE_KEY, picked);
    } else {
        removeStored(LANGUAGE_KEY);
    }
    const wanted = picked || matchLanguage(browserLanguages());
    changes += 1;
    const serial = changes;
    let loaded = en;
    if (wanted !== 'en') {
        try {
            loaded = (await import(`./i18n/${wanted}.js`)).default;
        } catch (err) {
            loaded = null;
        }
    }
    if (serial !== changes) {
        return;
    }
    code = loaded ? wanted : 'en';
    table = loaded || en;
    const own = browserLanguages().find(function (tag) {
        return primary(tag) === code;
    });
    locale = own && supported(own) ? own : code;
    formatters = new Map();
    document.documentElement.lang = code;
    document.documentElement.dir = RIGHT_TO_LEFT.includes(code) ? 'rtl' : 'ltr';
    translatePage(document);
    listeners.forEach(function (listener) {
        listener(code);
    });
}

export function onLanguageChange(listener) {
    listeners.push(listener);
}

function fill(text, params) {
    return text.replace(/\{(\w+)\}/g, function (whole, name) {
        return params && Object.hasOwn(params, name) ? String(params[name]) : whole;
    });
}

// The text of a key with its placeholders filled. A key with plural forms picks the form
// for params.count by the language's rules (the count is written as a number of the
// language); a key no table has is shown as it is.
export function t(key, params) {
    const entry = Object.hasOwn(table, key) ? table[key] : en[key];
    if (entry === undefined) {
        return key;
    }
    if (typeof entry === 'string') {
        return fill(entry, params);
    }
    const count = Number(params && params.count) || 0;
    const form = formatter(Intl.PluralRules).select(count);
    return fill(entry[form] || entry.other,
        Object.assign({}, params, { count: formatNumber(count) }));
}

// The page's text for a text of the server, when it knows it; else the text as it came.
export function serverText(text) {
    const key = SERVER_TEXTS[String(text).trim()];
    return key ? t(key) : text;
}

// Gives elements under root their texts: data-i18n sets the text, data-i18n-title,
// data-i18n-aria-label, data-i18n-placeholder and data-i18n-alt those attributes.
export function translatePage(root) {
    const attributes = ['title', 'aria-label', 'placeholder', 'alt'];
    root.querySelectorAll('[data-i18n]').forEach(function (element) {
        element.textContent = t(element.dataset.i18n);
    });
    attributes.forEach(function (name) {
        root.querySelectorAll(`[data-i18n-${name}]`).forEach(function (element) {
            element.setAttribute(name, t(element.getAttribute(`data-i18n-${name}`)));
        });
    });
    if (root === document) {
        document.title = t('page.title');
    }
}

export function formatNumber(value, options) {
    return formatter(Intl.NumberFormat, options).format(value);
}

// A share from 0 to 100, as that language writes a percentage.
export function formatPercent(percent) {
    return formatNumber(percent / 100, { style: 'percent', maximumFractionDigits: 0 });
}

// 1024-based, one decimal at most (a tie to the larger), sizes from 1024^5 on in TB.
export function formatSize(bytes) {
    if (!bytes || bytes <= 0) {
        return t('unit.B', { n: formatNumber(0) });
    }
    // Sizes from 1024^5 on (and those just below whose logarithm already rounds to 5)
    // stay in the largest unit.
    const index = Math.min(Math.floor(Math.log(bytes) / Math.log(1024)), SIZE_UNITS.length - 1);
    const value = parseFloat((bytes / Math.pow(1024, index)).toFixed(1));
    return t('unit.' + SIZE_UNITS[index],
        { n: formatNumber(value, { maximumFractionDigits: 1, useGrouping: false }) });
}

export function formatDate(text) {
    const date = new Date(text);
    return isNaN(date.getTime()) ? '' : formatter(Intl.DateTimeFormat).format(date);
}

// A length of time, in whole seconds below a minute, minutes below an hour, else hours
// and minutes.
export function formatDuration(seconds) {
    let parts = { seconds: Math.max(1, Math.round(seconds)) };
    if (seconds >= 3600) {
        parts = { hours: Math.floor(seconds / 3600), minutes: Math.round(seconds % 3600 / 60) };
    } else if (seconds >= 60) {
        parts = { minutes: Math.round(seconds / 60) };
    }
    if (typeof Intl.DurationFormat === 'function') {
        return formatter(Intl.DurationFormat, { style: 'short' }).format(parts);
    }
    return Object.keys(parts).map(function (unit) {
        return formatNumber(parts[unit], { style: 'unit', unit: unit.slice(0, -1) });
    }).join(' ');
}

// "in 5 seconds", in the language's words, for a time that many seconds from now.
export function formatFromNow(seconds) {
    const rounded = Math.max(1, Math.round(seconds));
    const format = formatter(Intl.RelativeTimeFormat, { numeric: 'always', style: 'short' });
    return rounded < 60 ? format.format(rounded, 'second') :
        format.format(Math.round(rounded / 60), 'minute');
}
