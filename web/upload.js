// Uploading into the folder on screen, by drop or through the Upload button. Each file is
// its own resumable upload (the server's /api/uploads), three files at a time, sent in
// pieces sized to the link, each with its SHA-1. A piece that fails goes again from the
// offset the server holds: after a pause that grows, or at once when the network comes
// back or the page is shown again. A file picked again after a reload goes on where it
// stopped. A name that exists asks Replace / Keep both / Skip first; drops and picks queue
// one after another, each with a progress bar, a row per file and a Cancel button.

import { apiURL, getHeaders, handleRefusal } from './api.js';
import { askChoice } from './dialogs.js';
import { formatDuration, formatFromNow, formatPercent, onLanguageChange, serverText, t }
    from './i18n.js';
import { folderFileNames } from './listing.js';
import { base64, sha1 } from './sha1.js';
import { state } from './state.js';
import { elements, formatSize, showToast } from './ui.js';

const PARALLEL = 3;
const FIRST_PIECE = 1 << 20;
const LARGEST_PIECE = 16 << 20;
// A piece sent faster than this lets the next one be twice as large; a slower one than
// the second halves it.
const QUICK_PIECE_MS = 3000;
const SLOW_PIECE_MS = 12000;
// Pauses before sending again after a failure; the last one repeats while the network is
// down. A server that keeps failing is given up after as many tries.
const RETRY_DELAYS = [500, 1000, 2000, 5000, 10000, 20000, 30000];
const TUS = { 'Tus-Resumable': '1.0.0' };
// localStorage keys of the uploads begun: the file, its size and date, and where it goes.
const STORE_PREFIX = 'zent_upload:';

const queue = [];
let running = null;
// Drops that ended with files not stored: they stay on screen, with Retry, until dismissed.
const ended = [];

// Set by the page: what to do once files have been stored in a folder.
let uploaded = function () {};

export function onUploaded(handler) {
    uploaded = handler;
}

function folderLabel(target) {
    const pieces = target.subpath.split('/').filter(Boolean);
    return pieces.length ? pieces[pieces.length - 1] : target.shareName;
}

function countText(count) {
    return t('upload.files', { count: count });
}

// Files whose names already stand in the folder on screen.
function conflictsOf(files) {
    const names = folderFileNames();
    return files.filter(function (file) {
        return !file.relativePath && names.has(file.name);
    });
}

async function conflictChoice(conflicts) {
    const title = conflicts.length === 1 ?
        t('upload.conflictOne', { name: conflicts[0].name }) :
        t('upload.conflictMany', { count: conflicts.length });
    const names = conflicts.map(function (file) {
        return file.name;
    }).join(', ');
    return askChoice(title, t('upload.conflictText', { names: names }), [
        { value: 'replace', label: t('upload.replace'), danger: true },
        { value: 'rename', label: t('upload.keepBoth'), primary: true },
        { value: 'skip', label: t('upload.skip') }
    ]);
}

// Uploads files into the folder on screen, as it is when the upload starts. A file may
// carry `relativePath` ("trip/day 1/photo.jpg"): it goes into those folders below.
export async function uploadFiles(files) {
    if (state.currentShareId === null || files.length === 0) {
        return;
    }
    const target = { shareId: state.currentShareId, subpath: state.currentSubpath,
        shareName: state.currentShareName };
    let list = Array.from(files);
    let conflict = 'rename';
    const conflicts = conflictsOf(list);
    if (conflicts.length > 0) {
        const choice = await conflictChoice(conflicts);
        if (choice === null) {
            return;
        }
        if (choice === 'skip') {
            list = list.filter(function (file) {
                return !conflicts.includes(file);
            });
        } else {
            conflict = choice;
        }
        if (list.length === 0) {
            return;
        }
    }
    showToast(t('upload.starting', { count: list.length }));
    queue.push(makeJob(list, target, conflict));
    renderQueue();
    pump();
}

// The files below dropped entries (FileSystemEntry), each with its path from the drop
// ("trip/day 1/photo.jpg") as relativePath when it lies in a folder.
export async function filesOfEntries(entries) {
    const files = [];
    const walk = async function (entry) {
        if (entry.isFile) {
            const file = await new Promise(function (resolve, reject) {
                entry.file(resolve, reject);
            });
            const relative = entry.fullPath.replace(/^\/+/, '');
            if (relative.includes('/')) {
                file.relativePath = relative;
            }
            files.push(file);
            return;
        }
        const reader = entry.createReader();
        // A folder's entries come in batches until an empty one.
        for (;;) {
            const batch = await new Promise(function (resolve, reject) {
                reader.readEntries(resolve, reject);
            });
            if (batch.length === 0) {
                return;
            }
            for (const child of batch) {
                await walk(child);
            }
        }
    };
    for (const entry of entries) {
        await walk(entry);
    }
    return files;
}

function makeJob(files, target, conflict) {
    const job = { target: target, conflict: conflict, row: document.createElement('div') };
    job.files = files.map(function (file) {
        return makeUpload(job, file);
    });
    job.row.className = 'upload-row';
    job.row.job = job;
    job.row.innerHTML = '<div class="upload-row-text"></div>' +
        '<div class="upload-progress-track" role="progressbar" aria-valuemin="0" ' +
            'aria-valuemax="100" aria-valuenow="0"><div class="upload-progress-fill"></div>' +
        '</div><button type="button" class="btn-xs upload-cancel"></button>' +
        '<ul class="upload-files"></ul>';
    const label = t('upload.cancelJob',
        { files: countText(files.length), folder: folderLabel(target) });
    const cancel = job.row.querySelector('.upload-cancel');
    cancel.setAttribute('aria-label', label);
    cancel.addEventListener('click', function () {
        cancelJob(job);
    });
    job.row.querySelector('.upload-progress-track').setAttribute('aria-label',
        t('upload.progressLabel', { folder: folderLabel(target) }));
    job.files.forEach(function (upload) {
        job.row.querySelector('.upload-files').appendChild(upload.row);
    });
    return job;
}

// One file's upload. `status`: waiting, sending, pausing (to send again), done, failed,
// cancelled.
function makeUpload(job, file) {
    const upload = { job: job, file: file, relativePath: file.relativePath || '',
        url: null, offset: 0, sending: 0, status: 'waiting', reason: '', tries: 0,
        piece: FIRST_PIECE, xhr: null, timer: null, samples: [],
        row: document.createElement('li') };
    upload.row.className = 'upload-file';
    upload.row.innerHTML = '<span class="upload-file-text"></span>' +
        '<button type="button" class="btn-xs upload-retry hidden" data-i18n="upload.retry">' +
            `${t('upload.retry')}</button>` +
        '<button type="button" class="btn-xs upload-file-cancel" data-i18n="common.cancel">' +
            `${t('common.cancel')}</button>`;
    const name = displayName(upload);
    upload.row.querySelector('.upload-retry').setAttribute('aria-label', t('upload.retryOf', { name: name }));
    upload.row.querySelector('.upload-retry').addEventListener('click', function () {
        retry(upload);
    });
    const cancel = upload.row.querySelector('.upload-file-cancel');
    cancel.setAttribute('aria-label', t('upload.cancelOf', { name: name }));
    cancel.addEventListener('click', function () {
        cancelUpload(upload);
        showToast(t('upload.cancelled'));
        pump();
        settle(upload.job);
    });
    return upload;
}

function displayName(upload) {
    return upload.relativePath || upload.file.name;
}

function finished(upload) {
    return ['done', 'failed', 'cancelled'].includes(upload.status);
}

// Starts the next job when none runs, and as many of its waiting files as may run at once.
function pump() {
    if (!running) {
        running = queue.shift() || null;
    }
    if (running) {
        let active = running.files.filter(function (upload) {
            return upload.status === 'sending' || upload.status === 'pausing';
        }).length;
        running.files.forEach(function (upload) {
            if (upload.status === 'waiting' && active < PARALLEL) {
                active += 1;
                send(upload);
            }
        });
    }
    updateLeaveWarning();
    renderQueue();
}

// Stops an upload that has not been stored (a failed one too): the server removes what
// it holds of it.
function cancelUpload(upload) {
    if (upload.status === 'done' || upload.status === 'cancelled') {
        return;
    }
    upload.status = 'cancelled';
    clearTimeout(upload.timer);
    if (upload.xhr) {
        upload.xhr.abort();
    }
    discard(upload);
}

function discard(upload) {
    forget(upload);
    if (upload.url) {
        fetch(apiURL(upload.url, [], true), { method: 'DELETE',
            headers: getHeaders(TUS) }).catch(function () {});
        upload.url = null;
    }
}

function remove(list, job) {
    const index = list.indexOf(job);
    if (index >= 0) {
        list.splice(index, 1);
    }
}

// Cancels a drop's unfinished files, or dismisses one that ended with failures.
function cancelJob(job) {
    remove(queue, job);
    remove(ended, job);
    const wasRunning = job.files.some(function (upload) {
        return !finished(upload);
    });
    job.cancelled = true;
    job.files.forEach(cancelUpload);
    if (running === job) {
        running = null;
    }
    pump();
    if (wasRunning) {
        showToast(t('upload.cancelled'));
    }
}

// Once every file of the job has finished: says what was stored, refreshes the folder, and
// keeps the job on screen only for the files that failed (with Retry).
function settle(job) {
    if (!job.files.every(finished) || job.cancelled) {
        renderQueue();
        return;
    }
    if (running === job) {
        running = null;
    }
    const done = job.files.filter(function (upload) {
        return upload.status === 'done';
    });
    const failed = job.files.filter(function (upload) {
        return upload.status === 'failed';
    });
    const sent = done.length + failed.length;
    if (failed.length === 0 && sent > 0) {
        const renamed = done.filter(function (upload) {
            return upload.storedAs && upload.storedAs !== upload.file.name;
        }).map(function (upload) {
            return upload.storedAs;
        });
        showToast(renamed.length ? t('upload.doneRenamed', { names: renamed.join(', ') }) :
            t('upload.done'));
    } else if (failed.length > 0) {
        const names = failed.map(displayName).join(', ');
        showToast(t(done.length === 0 ? 'upload.noneStored' : 'upload.someNotStored',
            { names: names }), 'error');
    }
    if (done.length > 0) {
        uploaded(job.target);
    }
    if (failed.length > 0 && !ended.includes(job)) {
        ended.push(job);
    }
    pump();
}

function retry(upload) {
    const job = upload.job;
    remove(ended, job);
    upload.status = 'waiting';
    upload.reason = '';
    upload.tries = 0;
    if (running !== job && !queue.includes(job)) {
        queue.push(job);
    }
    pump();
}

// Sends the whole file from where the server stands, piece by piece.
async function send(upload) {
    upload.status = 'sending';
    renderQueue();
    try {
        if (upload.url && upload.tries > 0) {
            // After a failure the server's offset counts, whatever the page thought.
            await syncOffset(upload);
        }
        if (!upload.url) {
            await locate(upload);
            if (upload.status === 'cancelled') {
                // Cancelled while it was being made.
                discard(upload);
                return;
            }
        }
        while (upload.offset < upload.file.size && upload.status === 'sending') {
            await sendPiece(upload);
        }
        if (upload.status !== 'sending') {
            return;
        }
        upload.status = 'done';
        forget(upload);
    } catch (failure) {
        if (upload.status !== 'sending') {
            return;
        }
        fail(upload, failure);
    }
    if (upload.status === 'done' || upload.status === 'failed') {
        pump();
        settle(upload.job);
    }
}

// Why a request failed, and whether sending again may help.
class Stop extends Error {
    constructor(reason, again, reply) {
        super(reason);
        this.again = again;
        this.reply = reply || null;
    }
}

async function stopFor(reply, creating) {
    let text = '';
    try {
        text = (typeof reply.text === 'function' ? await reply.text() : reply.responseText) || '';
    } catch (err) {
        text = '';
    }
    const reason = serverText(text.trim()) || t('upload.serverAnswered', { status: reply.status });
    // A refused creation is final; a piece may meet a passing state of the upload.
    const again = reply.status >= 500 || (!creating && (reply.status === 409 ||
        reply.status === 423 || reply.status === 460));
    return new Stop(reason, again, reply);
}

function fail(upload, failure) {
    const stop = failure instanceof Stop ? failure :
        new Stop(t('upload.brokeOff'), true);
    if (stop.reply && handleRefusal(stop.reply)) {
        upload.status = 'failed';
        upload.reason = stop.message;
        return;
    }
    if (stop.reply && stop.reply.status === 404 && upload.url) {
        // The server no longer has it (it expired, or was removed): begin again once.
        forget(upload);
        upload.url = null;
        upload.offset = 0;
    }
    const network = !stop.reply;
    if (stop.again && (network || upload.tries < RETRY_DELAYS.length)) {
        const delay = RETRY_DELAYS[Math.min(upload.tries, RETRY_DELAYS.length - 1)];
        upload.tries += 1;
        upload.status = 'pausing';
        upload.reason = network ? t('upload.connectionLost') : stop.message;
        upload.piece = Math.max(FIRST_PIECE, upload.piece / 2);
        upload.retryAt = Date.now() + delay;
        upload.timer = setTimeout(function () {
            resume(upload);
        }, delay);
        renderQueue();
        return;
    }
    upload.status = 'failed';
    upload.reason = stop.message;
}

function resume(upload) {
    if (upload.status !== 'pausing') {
        return;
    }
    clearTimeout(upload.timer);
    send(upload);
}

// When the network comes back, or the page is shown again (a phone's screen unlocked, the
// browser brought back), waiting pieces go at once.
function resumeAll() {
    [running].concat(queue).forEach(function (job) {
        (job ? job.files : []).forEach(resume);
    });
}
window.addEventListener('online', resumeAll);
onLanguageChange(renderQueue);
document.addEventListener('visibilitychange', function () {
    if (document.visibilityState === 'visible') {
        resumeAll();
    }
});

function storeKey(upload) {
    const t = upload.job.target;
    return STORE_PREFIX + JSON.stringify([t.shareId, t.subpath, upload.relativePath,
        upload.file.name, upload.file.size, upload.file.lastModified]);
}

function forget(upload) {
    try {
        localStorage.removeItem(storeKey(upload));
    } catch (err) {
        // Storage may be off: nothing was kept then.
    }
}

function remember(upload) {
    try {
        localStorage.setItem(storeKey(upload), upload.url);
    } catch (err) {
        // Storage may be off or full: the upload just cannot be taken up after a reload.
    }
}

function recalled(upload) {
    try {
        return localStorage.getItem(storeKey(upload));
    } catch (err) {
        return null;
    }
}

function metadataOf(upload) {
    const t = upload.job.target;
    const pairs = [['share_id', t.shareId], ['subpath', t.subpath],
        ['filename', upload.file.name], ['conflict', upload.job.conflict],
        ['lastModified', String(upload.file.lastModified)]];
    if (upload.relativePath) {
        pairs.push(['relativePath', upload.relativePath]);
    }
    return pairs.map(function (pair) {
        return pair[0] + ' ' + base64(new TextEncoder().encode(pair[1]));
    }).join(',');
}

// Finds where the file stands: the upload begun for it before (a reload, a closed tab),
// when the server still has it, or a new one.
async function locate(upload) {
    const earlier = recalled(upload);
    if (earlier) {
        const reply = await askServer(earlier);
        if (reply.ok && Number(reply.headers.get('Upload-Length')) === upload.file.size) {
            upload.url = earlier;
            upload.offset = Number(reply.headers.get('Upload-Offset')) || 0;
            if (upload.offset > 0) {
                showToast(t('upload.resuming', { name: displayName(upload), percent:
                    formatPercent(Math.floor(upload.offset * 100 /
                        Math.max(upload.file.size, 1))) }));
            }
            return;
        }
        forget(upload);
    }
    const reply = await fetch(apiURL('/api/uploads', [], true), {
        method: 'POST',
        headers: getHeaders(Object.assign({ 'Upload-Length': String(upload.file.size),
            'Upload-Metadata': metadataOf(upload) }, TUS))
    });
    if (reply.status !== 201) {
        throw await stopFor(reply, true);
    }
    upload.url = new URL(reply.headers.get('Location'), location.href).pathname;
    upload.offset = 0;
    remember(upload);
}

// What the server holds of the upload at `url`.
function askServer(url) {
    return fetch(apiURL(url, [], true),
        { method: 'HEAD', headers: getHeaders(TUS), cache: 'no-store' });
}

async function syncOffset(upload) {
    const reply = await askServer(upload.url);
    if (!reply.ok) {
        throw await stopFor(reply);
    }
    upload.offset = Number(reply.headers.get('Upload-Offset')) || 0;
}

// Sends the next piece with its checksum; the server's offset afterwards counts.
async function sendPiece(upload) {
    const size = Math.min(upload.piece, upload.file.size - upload.offset);
    let bytes;
    try {
        bytes = await upload.file.slice(upload.offset, upload.offset + size).arrayBuffer();
    } catch (err) {
        throw new Stop(t('upload.unreadable'), false);
    }
    const started = performance.now();
    const reply = await new Promise(function (resolve, reject) {
        const xhr = new XMLHttpRequest();
        upload.xhr = xhr;
        xhr.open('PATCH', apiURL(upload.url, [], true));
        const headers = getHeaders(Object.assign({ 'Upload-Offset': String(upload.offset),
            'Content-Type': 'application/offset+octet-stream',
            'Upload-Checksum': 'sha1 ' + base64(sha1(bytes)) }, TUS));
        Object.keys(headers).forEach(function (name) {
            xhr.setRequestHeader(name, headers[name]);
        });
        xhr.upload.addEventListener('progress', function (event) {
            upload.sending = event.loaded;
            note(upload);
            renderQueue();
        });
        xhr.addEventListener('load', function () {
            resolve(xhr);
        });
        ['error', 'timeout', 'abort'].forEach(function (type) {
            xhr.addEventListener(type, function () {
                reject(new Stop(t('upload.brokeOff'), true));
            });
        });
        xhr.send(bytes);
    });
    upload.xhr = null;
    upload.sending = 0;
    const offset = Number(reply.getResponseHeader('Upload-Offset'));
    if (reply.status === 409 && Number.isFinite(offset)) {
        upload.offset = offset;
        return;
    }
    if (reply.status !== 204) {
        throw await stopFor(reply);
    }
    upload.offset = offset;
    upload.tries = 0;
    const storedAs = reply.getResponseHeader('Stored-As');
    if (storedAs) {
        upload.storedAs = decodeURIComponent(storedAs);
    }
    const took = performance.now() - started;
    if (took < QUICK_PIECE_MS) {
        upload.piece = Math.min(LARGEST_PIECE, upload.piece * 2);
    } else if (took > SLOW_PIECE_MS) {
        upload.piece = Math.max(FIRST_PIECE, upload.piece / 2);
    }
    note(upload);
}

// Keeps the last few seconds of progress, for the speed and the time left.
function note(upload) {
    const now = performance.now();
    upload.samples.push([now, upload.offset + upload.sending]);
    while (upload.samples.length > 2 && now - upload.samples[0][0] > 5000) {
        upload.samples.shift();
    }
}

function speedOf(upload) {
    const first = upload.samples[0];
    const last = upload.samples[upload.samples.length - 1];
    if (!first || last[0] - first[0] < 500) {
        return 0;
    }
    return (last[1] - first[1]) * 1000 / (last[0] - first[0]);
}

function fileText(upload) {
    const name = displayName(upload);
    const size = upload.file.size;
    const sent = Math.min(size, upload.offset + upload.sending);
    const percent = formatPercent(size > 0 ? Math.floor(sent * 100 / size) : 0);
    switch (upload.status) {
    case 'waiting':
        return t('upload.fileWaiting', { name: name });
    case 'done':
        return t('upload.fileDone', { name: name });
    case 'failed':
        return t('upload.fileFailed', { name: name, reason: upload.reason });
    case 'cancelled':
        return t('upload.fileCancelled', { name: name });
    case 'pausing':
        return t('upload.filePausing', { name: name, percent: percent, reason: upload.reason,
            when: formatFromNow(Math.max(0, (upload.retryAt - Date.now()) / 1000)) });
    default: {
        const speed = speedOf(upload);
        if (speed <= 0) {
            return t('upload.fileSending', { name: name, percent: percent });
        }
        return t(size > sent ? 'upload.fileSpeedLeft' : 'upload.fileSpeed', { name: name,
            percent: percent, speed: formatSize(speed),
            time: formatDuration((size - sent) / speed) });
    }
    }
}

// The page warns before it is left while anything is unfinished: an upload cut off there
// goes on only when its files are picked again.
function updateLeaveWarning() {
    const busy = [running].concat(queue).some(function (job) {
        return job && job.files.some(function (upload) {
            return !finished(upload);
        });
    });
    window.onbeforeunload = busy ? function (event) {
        event.preventDefault();
        event.returnValue = '';
        return '';
    } : null;
}

function renderQueue() {
    const jobs = (running ? [running] : []).concat(queue, ended);
    const list = elements.uploadProgress;
    Array.from(list.children).forEach(function (row) {
        if (!jobs.some(function (job) {
            return job.row === row;
        })) {
            row.remove();
        }
    });
    jobs.forEach(function (job) {
        if (job.row.parentElement !== list) {
            list.appendChild(job.row);
        }
        renderJob(job, job === running);
    });
    list.classList.toggle('hidden', jobs.length === 0);
}

function renderJob(job, isRunning) {
    let total = 0;
    let sent = 0;
    job.files.forEach(function (upload) {
        total += upload.file.size;
        sent += upload.status === 'done' ? upload.file.size :
            Math.min(upload.file.size, upload.offset + upload.sending);
    });
    const percent = total > 0 ? Math.min(100, Math.floor(sent * 100 / total)) : 0;
    const where = folderLabel(job.target);
    const failed = job.files.filter(function (upload) {
        return upload.status === 'failed';
    }).length;
    const over = job.files.every(finished);
    job.row.classList.toggle('upload-failed', over && failed > 0);
    const files = countText(over && failed > 0 ? failed : job.files.length);
    job.row.querySelector('.upload-row-text').textContent = t(over && failed > 0 ?
        'upload.jobFailed' : isRunning ? 'upload.jobRunning' : 'upload.jobWaiting',
    { files: files, folder: where, sent: formatSize(sent), total: formatSize(total),
        percent: formatPercent(percent) });
    const cancel = job.row.querySelector('.upload-cancel');
    cancel.textContent = t(over ? 'upload.dismiss' : 'common.cancel');
    job.row.querySelector('.upload-progress-fill').style.width = percent + '%';
    job.row.querySelector('.upload-progress-track').setAttribute('aria-valuenow',
        String(percent));
    job.files.forEach(function (upload) {
        upload.row.querySelector('.upload-file-text').textContent = fileText(upload);
        upload.row.querySelector('.upload-retry').classList.toggle('hidden',
            upload.status !== 'failed');
        upload.row.querySelector('.upload-file-cancel').classList.toggle('hidden',
            finished(upload));
    });
}
