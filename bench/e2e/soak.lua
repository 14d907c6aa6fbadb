-- SPDX-License-Identifier: MIT
-- wrk script of scripts/bench-soak: a mix of requests to the upload program,
-- in turn
--   1. the upload form with a 10 KiB file under a new name (stored),
--   2. the same under the name the soak stored first (refused: it exists),
--   3. the same under ".htaccess" (refused: a dot name),
--   4. the form URL-encoded, without a file (no upload),
--   5. a GET without a body (no upload);
-- and counts the answers of each kind.
--   args[1]  responses after which the run stops
--   args[2]  begins every file sent, so that a temporary file left behind
--            can be told as this run's
--   args[3]  tags the run's new file names
--   args[4]  the name that exists already
-- done() prints "answers: stored N refused N no-upload N other N failed N"
-- and the first answer of another kind.
local boundary = "----FormBoundarySoak7Xc2Lr9Zt4Kp"
local threads = {}

function setup(thread)
  table.insert(threads, thread)
  thread:set("id", #threads)
end

local target, payload, tag, taken
local sent = 0
-- Globals, so that done() can read them from each thread.
responses, stored, refused, no_upload, other, failed = 0, 0, 0, 0, 0, 0
first_other = nil

local function text_part(name, value)
  return "--" .. boundary .. "\r\nContent-Disposition: form-data; name=\"" .. name ..
      "\"\r\n\r\n" .. value .. "\r\n"
end

local fields, upload_type, form_type

function init(args)
  target = tonumber(args[1])
  local marker = args[2]
  tag = args[3]
  taken = args[4]
  math.randomseed(4096)
  local bytes = {marker}
  for i = 1, 10240 - #marker do
    bytes[#bytes + 1] = string.char(math.random(0, 255))
  end
  payload = table.concat(bytes)
  fields = text_part("name", "Ada Lovelace") .. text_part("email", "ada@example.org") ..
      text_part("description", "The analytical engine")
  upload_type = {["Content-Type"] = "multipart/form-data; boundary=" .. boundary}
  form_type = {["Content-Type"] = "application/x-www-form-urlencoded"}
end

local function upload(name)
  return wrk.format("POST", nil, upload_type, fields .. "--" .. boundary ..
      "\r\nContent-Disposition: form-data; name=\"uploadfield\"; filename=\"" .. name ..
      "\"\r\nContent-Type: image/jpeg\r\n\r\n" .. payload .. "\r\n--" .. boundary .. "--\r\n")
end

function request()
  sent = sent + 1
  local kind = sent % 5
  if kind == 1 then
    return upload(string.format("soak-%s-%d-%d.jpg", tag, id, sent))
  elseif kind == 2 then
    return upload(taken)
  elseif kind == 3 then
    return upload(".htaccess")
  elseif kind == 4 then
    return wrk.format("POST", nil, form_type,
        "name=Ada+Lovelace&email=ada%40example.org&description=no+file")
  end
  return wrk.format("GET", nil, {}, nil)
end

function response(status, headers, body)
  responses = responses + 1
  body = body or ""
  if status ~= 200 then
    failed = failed + 1
  elseif string.find(body, "File uploaded successfully", 1, true) then
    stored = stored + 1
  elseif string.find(body, "Error uploading file, maybe the file already exists?", 1, true) then
    refused = refused + 1
  elseif string.find(body, "you gotta be kidding me, right?", 1, true) then
    no_upload = no_upload + 1
  else
    other = other + 1
  end
  if (status ~= 200 or other > 0) and first_other == nil then
    first_other = status .. " " .. string.sub(body, 1, 200)
  end
  if responses >= target then
    wrk.thread:stop()
  end
end

function done(summary, latency, requests)
  local sum = {responses = 0, stored = 0, refused = 0, no_upload = 0, other = 0, failed = 0}
  local first = nil
  for _, thread in ipairs(threads) do
    for key, _ in pairs(sum) do
      sum[key] = sum[key] + (thread:get(key) or 0)
    end
    first = first or thread:get("first_other")
  end
  io.write(string.format("answers: stored %d refused %d no-upload %d other %d failed %d\n",
      sum.stored, sum.refused, sum.no_upload, sum.other, sum.failed))
  if first ~= nil then
    io.write("first answer of another kind: " .. string.gsub(first, "[\r\n]+", " | ") .. "\n")
  end
end
