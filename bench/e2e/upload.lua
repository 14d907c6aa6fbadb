-- SPDX-License-Identifier: MIT
-- wrk script: each request submits the upload form (the text fields name,
-- email and description and a 10 KiB file in uploadfield), each under a new
-- file name, so that every contender stores every file it is sent.
--   args[1]  tags the run's file names
--   args[2]  when given, a text every answer must hold (with status 200);
--            done() prints "unexpected answers: N" and the first of them
local boundary = "----FormBoundaryq7Xc2Lr9Zt4Kp1Wm"
local threads = {}

function setup(thread)
  table.insert(threads, thread)
  thread:set("id", #threads)
end

local head, middle, tail, payload, tag, expected
local counter = 0
-- Globals, so that done() can read them from each thread.
unexpected = 0
first_unexpected = nil

local function text_part(name, value)
  return "--" .. boundary .. "\r\nContent-Disposition: form-data; name=\"" .. name ..
      "\"\r\n\r\n" .. value .. "\r\n"
end

function init(args)
  tag = args[1] or "run"
  expected = args[2]
  -- The same 10 KiB of bytes in every thread and run.
  math.randomseed(10240)
  local bytes = {}
  for i = 1, 10240 do
    bytes[i] = string.char(math.random(0, 255))
  end
  payload = table.concat(bytes)
  head = text_part("name", "Ada Lovelace") .. text_part("email", "ada@example.org") ..
      text_part("description", "The analytical engine") .. "--" .. boundary ..
      "\r\nContent-Disposition: form-data; name=\"uploadfield\"; filename=\""
  middle = "\"\r\nContent-Type: image/jpeg\r\n\r\n"
  tail = "\r\n--" .. boundary .. "--\r\n"
  wrk.headers["Content-Type"] = "multipart/form-data; boundary=" .. boundary
end

function request()
  counter = counter + 1
  local name = string.format("e2e-%s-%d-%d.jpg", tag, id, counter)
  return wrk.format("POST", nil, nil, head .. name .. middle .. payload .. tail)
end

function response(status, headers, body)
  if expected == nil then return end
  if status ~= 200 or not string.find(body or "", expected, 1, true) then
    unexpected = unexpected + 1
    if first_unexpected == nil then
      first_unexpected = status .. " " .. string.sub(body or "", 1, 200)
    end
  end
end

function done(summary, latency, requests)
  local count, first = 0, nil
  for _, thread in ipairs(threads) do
    count = count + (thread:get("unexpected") or 0)
    first = first or thread:get("first_unexpected")
  end
  io.write(string.format("unexpected answers: %d\n", count))
  if first ~= nil then
    io.write("first unexpected answer: " .. string.gsub(first, "[\r\n]+", " | ") .. "\n")
  end
end
