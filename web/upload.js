// Uploading into the folder on screen, by drop or through the Upload button: a name that
// exists asks Replace / Keep both / Skip, uploads queue one after another with a progress
// bar and a Cancel button each, and the reply is checked against what was sent.

import { apiURL, getHeaders, handleRefusal, placeParams } from './api.js';
import { askChoice } from './dialogs.js';
import { state } from './state.js';
import { elements, formatSize, showToast } from './ui.js';

const queue = [];
let running = null;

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
    return count === 1 ? '1 file' : `${count} files`;
}

// Files whose names already stand in the folder on screen.
function conflictsOf(files) {
    const names = new Set(state.items.filter(function (item) {
        return !item.is_dir;
    }).map(function (item) {
        return item.name;
    }));
    return files.filter(function (file) {
        return names.has(file.name);
    });
}

async function conflictChoice(conflicts) {
    const title = conflicts.length === 1 ?
        `"${conflicts[0].name}" already exists` :
        `${conflicts.length} files already exist`;
    const names = conflicts.map(function (file) {
        return file.name;
    }).join(', ');
    return askChoice(title, `This folder already holds: ${names}.`, [
        { value: 'replace', label: 'Replace', danger: true },
        { value: 'rename', label: 'Keep both', primary: true },
        { value: 'skip', label: 'Skip' }
    ]);
}

// Uploads files into the folder on screen, as it is when the upload starts.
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
    showToast(`Uploading ${list.length} file(s)...`);
    queue.push(makeJob(list, target, conflict));
    renderQueue();
    startNext();
}

function makeJob(files, target, conflict) {
    const job = { files: files, target: target, conflict: conflict, loaded: 0, total: 0,
        xhr: null, row: document.createElement('div') };
    files.forEach(function (file) {
        job.total += file.size;
    });
    job.row.className = 'upload-row';
    job.row.innerHTML = '<div class="upload-row-text"></div>' +
        '<div class="upload-progress-track" role="progressbar" aria-valuemin="0" ' +
            'aria-valuemax="100" aria-valuenow="0"><div class="upload-progress-fill"></div>' +
        '</div><button type="button" class="btn-xs upload-cancel">Cancel</button>';
    const label = `Cancel upload of ${countText(files.length)} to ${folderLabel(target)}`;
    const cancel = job.row.querySelector('.upload-cancel');
    cancel.setAttribute('aria-label', label);
    cancel.addEventListener('click', function () {
        cancelJob(job);
    });
    job.row.querySelector('.upload-progress-track').setAttribute('aria-label',
        `Upload to ${folderLabel(target)}`);
    return job;
}

function cancelJob(job) {
    const index = queue.indexOf(job);
    if (index >= 0) {
        queue.splice(index, 1);
    }
    if (job === running && job.xhr) {
        job.cancelled = true;
        job.xhr.abort();
        return;
    }
    job.row.remove();
    renderQueue();
    showToast('Upload cancelled');
}

function startNext() {
    if (running || queue.length === 0) {
        return;
    }
    running = queue.shift();
    send(running);
}

function finish(job) {
    running = null;
    job.row.remove();
    renderQueue();
    startNext();
}

function send(job) {
    const formData = new FormData();
    job.files.forEach(function (file) {
        formData.append('files', file, file.name);
    });
    const params = placeParams(job.target.shareId, job.target.subpath);
    if (job.conflict === 'rename') {
        params.push(['conflict', 'rename']);
    }
    const xhr = new XMLHttpRequest();
    job.xhr = xhr;
    xhr.open('POST', apiURL('/api/upload', params, true));
    const headers = getHeaders();
    Object.keys(headers).forEach(function (name) {
        xhr.setRequestHeader(name, headers[name]);
    });
    xhr.upload.addEventListener('progress', function (event) {
        job.loaded = event.loaded;
        if (event.lengthComputable) {
            job.total = event.total;
        }
        renderQueue();
    });
    xhr.addEventListener('load', function () {
        finish(job);
        if (xhr.status >= 200 && xhr.status <= 299) {
            report(job, xhr.responseText);
        } else if (!handleRefusal(xhr)) {
            showToast('Upload failed', 'error');
        }
    });
    xhr.addEventListener('abort', function () {
        finish(job);
        showToast(job.cancelled ? 'Upload cancelled' : 'Upload failed',
            job.cancelled ? undefined : 'error');
    });
    ['error', 'timeout'].forEach(function (type) {
        xhr.addEventListener(type, function () {
            finish(job);
            showToast('Upload failed', 'error');
        });
    });
    renderQueue();
    xhr.send(formData);
}

// Whether stored is name itself or the name the server gives a second copy of it:
// "photo (2).jpg" for "photo.jpg".
function storedAs(name, stored) {
    if (stored === name) {
        return true;
    }
    const dot = name.lastIndexOf('.');
    const stem = dot > 0 ? name.slice(0, dot) : name;
    const ext = dot > 0 ? name.slice(dot) : '';
    return stored.startsWith(stem + ' (') && stored.endsWith(')' + ext) &&
        /^\d+$/.test(stored.slice(stem.length + 2, stored.length - ext.length - 1));
}

// Compares the reply with what was sent: only a full count is a success, and the names
// that were not stored are named when the reply lists the stored ones.
function report(job, text) {
    let reply = null;
    try {
        reply = JSON.parse(text);
    } catch (err) {
        reply = null;
    }
    const sent = job.files.length;
    const count = reply && typeof reply.uploaded === 'number' ? reply.uploaded : -1;
    const stored = reply && Array.isArray(reply.files) ? reply.files.slice() : null;
    if (count === sent) {
        const renamed = stored ? stored.filter(function (name) {
            return !job.files.some(function (file) {
                return file.name === name;
            });
        }) : [];
        showToast(renamed.length ? `Files uploaded successfully! Kept both as: ${
            renamed.join(', ')}` : 'Files uploaded successfully!');
    } else {
        let missing = [];
        if (stored) {
            missing = job.files.filter(function (file) {
                const at = stored.findIndex(function (name) {
                    return storedAs(file.name, name);
                });
                if (at >= 0) {
                    stored.splice(at, 1);
                    return false;
                }
                return true;
            }).map(function (file) {
                return file.name;
            });
        }
        const what = missing.length ? ': ' + missing.join(', ') :
            (count >= 0 ? ` (${sent - count} of ${sent})` : '');
        showToast(count <= 0 ? `Upload failed: nothing was stored${what}` :
            `Some files were not stored${what}`, 'error');
    }
    if (count !== 0) {
        uploaded(job.target);
    }
}

function renderQueue() {
    const jobs = (running ? [running] : []).concat(queue);
    const list = elements.uploadProgress;
    list.classList.toggle('hidden', jobs.length === 0);
    jobs.forEach(function (job) {
        const percent = job.total > 0 ? Math.min(100, Math.floor(job.loaded * 100 / job.total)) : 0;
        const where = folderLabel(job.target);
        job.row.querySelector('.upload-row-text').textContent = job === running ?
            `Uploading ${countText(job.files.length)} to ${where}: ${formatSize(job.loaded)} ` +
                `of ${formatSize(job.total)} (${percent}%)` :
            `Waiting: ${countText(job.files.length)} to ${where}`;
        job.row.querySelector('.upload-progress-fill').style.width = percent + '%';
        job.row.querySelector('.upload-progress-track').setAttribute('aria-valuenow',
            String(percent));
        if (job.row.parentElement !== list) {
            list.appendChild(job.row);
        }
    });
}
